// KRExchange: one command to a token and its response, in 65-byte reports.
#pragma once
#include <cstdint>

#include "kr460/kr460.h"
#include "platform/device_backend.h"

// Sends block->message[0 .. send_length) and reads the response into
// block->message from byte 6 on, setting block->response_length. Reports are
// enciphered under `session_key` unless the instruction byte is 0x47. The
// caller holds the token's device lock. Each report write or read may take
// `timeout_ms` (the timeout_ms setting). Allocates nothing.
//
// Results: the status word's code; 0xFFFFFFFF when pending input cannot be
// flushed; 0xF0000003 when a report cannot be moved or an incoming report
// breaks the format (chunk length 0 or above 58, a chunk at offset 1024 or
// beyond or running past the 1024-byte response area, a total length or
// more bytes than that area holds, a response that ends without a status
// word); 0xF0000002 for a send length outside 6..1030.
uint32_t KRExchange(kr460::platform::DeviceHandle *device, KRCommandBlock *block,
                    const uint8_t session_key[8], uint32_t timeout_ms);

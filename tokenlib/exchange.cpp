#include "tokenlib/exchange.h"

#include <cstring>

#include "crypto/report_cipher.h"
#include "crypto/wipe.h"
#include "tokenlib/status_words.h"
#include "tokenlib/token_layout.h"

namespace {

using kr460::platform::DeviceHandle;
using kr460::platform::IoResult;
using kr460::platform::kReportLength;
using kr460::tokenlib::kHeaderSize;

constexpr uint8_t kClearInstruction = kr460::tokenlib::Byte(kr460::tokenlib::Ins::kSessionKey);
constexpr uint32_t kChunkMax = 58;
constexpr uint32_t kAreaSize = KR_DATA_MAX;  // response area: message[6..1030)

// Report layout: [0] report ID, [1..2] total length (big-endian), [3..4] chunk
// offset (big-endian), [5] reserved, [6] chunk length, [7..64] chunk bytes.
uint32_t SendMessage(DeviceHandle *device, const KRCommandBlock *block, bool clear,
                     const uint8_t key[8], uint8_t plain[kReportLength],
                     uint8_t wire[kReportLength], uint32_t timeout_ms) {
  const uint32_t total = block->send_length;
  uint32_t offset = 0;
  uint32_t remaining = total;
  // One buffer for every report: after a short last chunk the bytes past it
  // still hold the previous chunk's tail, as the token has always seen.
  plain[0] = 0;
  plain[5] = 0;
  for (;;) {
    const uint32_t chunk = remaining < kChunkMax ? remaining : kChunkMax;
    plain[1] = static_cast<uint8_t>(total >> 8);
    plain[2] = static_cast<uint8_t>(total);
    plain[3] = static_cast<uint8_t>(offset >> 8);
    plain[4] = static_cast<uint8_t>(offset);
    plain[6] = static_cast<uint8_t>(chunk);
    std::memcpy(plain + 7, block->message + offset, chunk);
    const uint8_t *out = plain;
    if (!clear) {
      wire[0] = 0;
      kr460::EncipherReportBody(plain + 1, wire + 1, key);
      out = wire;
    }
    if (device->backend->write(device, out, timeout_ms) != IoResult::kOk)
      return KR_ERR_COMMUNICATION;
    if (remaining <= kChunkMax) return KR_OK;
    remaining -= kChunkMax;
    offset += kChunkMax;
  }
}

uint32_t ReceiveResponse(DeviceHandle *device, KRCommandBlock *block, bool clear,
                         const uint8_t key[8], uint8_t plain[kReportLength],
                         uint8_t wire[kReportLength], uint32_t timeout_ms, uint8_t *sw1,
                         uint8_t *sw2) {
  uint32_t received = 0;
  uint32_t previous_end = 0;  // where the previous chunk ended; 0 before the first
  for (;;) {
    uint8_t *in = clear ? plain : wire;
    if (device->backend->read(device, in, timeout_ms) != IoResult::kOk) return KR_ERR_COMMUNICATION;
    if (!clear) kr460::DecipherReportBody(wire + 1, plain + 1, key);

    const uint32_t total = (uint32_t{plain[1]} << 8) | plain[2];
    const uint32_t offset = (uint32_t{plain[3]} << 8) | plain[4];
    const uint32_t chunk = plain[6];
    if (offset >= kAreaSize) return KR_ERR_COMMUNICATION;
    if (chunk == 0 || chunk > kChunkMax || offset + chunk > kAreaSize) return KR_ERR_COMMUNICATION;
    if (total > kAreaSize) return KR_ERR_COMMUNICATION;
    std::memcpy(block->message + kHeaderSize + offset, plain + 7, chunk);
    received += chunk;
    // The response length must describe bytes inside the area.
    if (received > kAreaSize) return KR_ERR_COMMUNICATION;
    if (received < total) {
      previous_end = offset + chunk;
      continue;
    }
    // The status word is the message's last two bytes. A last chunk of one
    // byte (a 59-byte message cut at 58) carries SW2 only; SW1 then ends the
    // chunk right before it. Any other last chunk without both bytes leaves
    // no status word.
    if (chunk >= 2) {
      *sw1 = plain[7 + chunk - 2];
    } else if (previous_end != 0 && offset == previous_end) {
      *sw1 = block->message[kHeaderSize + offset - 1];
    } else {
      return KR_ERR_COMMUNICATION;
    }
    *sw2 = plain[7 + chunk - 1];
    block->response_length = static_cast<uint16_t>(received - 2);
    return KR_OK;
  }
}

}  // namespace

uint32_t KRExchange(DeviceHandle *device, KRCommandBlock *block, const uint8_t session_key[8],
                    uint32_t timeout_ms) {
  if (block->send_length < kHeaderSize || block->send_length > KR_MESSAGE_SIZE)
    return KR_ERR_PARAMETER;
  if (!device->backend->flush(device)) return KR_ERR_FLUSH_FAILED;

  const bool clear = block->message[1] == kClearInstruction;
  uint8_t plain[kReportLength] = {};
  uint8_t wire[kReportLength] = {};
  uint8_t sw1 = 0;
  uint8_t sw2 = 0;
  uint32_t result = SendMessage(device, block, clear, session_key, plain, wire, timeout_ms);
  if (result == KR_OK)
    result =
        ReceiveResponse(device, block, clear, session_key, plain, wire, timeout_ms, &sw1, &sw2);
  if (result == KR_OK) result = kr460::tokenlib::MapStatusWord(sw1, sw2);
  // The plain report carried command data (PINs among it).
  kr460::SecureWipe(plain, sizeof plain);
  return result;
}

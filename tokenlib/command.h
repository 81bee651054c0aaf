// The pattern every token command follows: find the context's open entry,
// build the command in a zeroed block, run one exchange under the token's
// device lock.
#pragma once
#include <cstdint>

#include "kr460/kr460.h"
#include "tokenlib/device_table.h"
#include "tokenlib/token_layout.h"

namespace kr460::tokenlib {

// The context's entry when its index is below 128 and the entry is open;
// otherwise nullptr (the caller returns KR_ERR_CONTEXT).
DeviceEntry *OpenEntry(const KRContext *context);

// Zeroes the block, writes the header 00 ins p1 p2 len0 len1 and sets the
// send length to 6 + data_length.
void BeginCommand(KRCommandBlock *block, Ins ins, uint8_t p1, uint8_t p2, uint8_t len0,
                  uint8_t len1, uint32_t data_length);

inline uint8_t *CommandData(KRCommandBlock *block) { return block->message + kHeaderSize; }
inline const uint8_t *ResponseData(const KRCommandBlock *block) {
  return block->message + kHeaderSize;
}

// Waits for the device lock, runs KRExchange with the entry's handle and
// session key, releases the lock.
uint32_t Transact(DeviceEntry *entry, KRCommandBlock *block);

// A command without data (00 ins p1 p2 00 00) on the context's token; on
// result 0 the first `n` bytes of the response area go to `out`.
uint32_t RunQuery(const KRContext *context, Ins ins, uint8_t p1, uint8_t p2, uint8_t *out,
                  uint32_t n);

}  // namespace kr460::tokenlib

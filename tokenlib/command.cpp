#include "tokenlib/command.h"

#include <cstring>

#include "tokenlib/exchange.h"

namespace kr460::tokenlib {

DeviceEntry *OpenEntry(const KRContext *context) {
  if (context == nullptr || context->index >= kDeviceTableSize) return nullptr;
  DeviceEntry *entry = &Table().entries[context->index];
  return entry->open ? entry : nullptr;
}

void BeginCommand(KRCommandBlock *block, Ins ins, uint8_t p1, uint8_t p2, uint8_t len0,
                  uint8_t len1, uint32_t data_length) {
  std::memset(block, 0, sizeof *block);
  block->message[0] = 0x00;
  block->message[1] = static_cast<uint8_t>(ins);
  block->message[2] = p1;
  block->message[3] = p2;
  block->message[4] = len0;
  block->message[5] = len1;
  block->send_length = static_cast<uint16_t>(kHeaderSize + data_length);
}

uint32_t Transact(DeviceEntry *entry, KRCommandBlock *block) {
  const uint32_t timeout_ms =
      entry->settings ? entry->settings->timeout_ms : platform::kDefaultTimeoutMs;
  platform::AcquireDeviceLock(&entry->lock);
  const uint32_t result = KRExchange(&entry->device, block, entry->session_key, timeout_ms);
  platform::ReleaseDeviceLock(&entry->lock);
  return result;
}

uint32_t RunQuery(const KRContext *context, Ins ins, uint8_t p1, uint8_t p2, uint8_t *out,
                  uint32_t n) {
  DeviceEntry *entry = OpenEntry(context);
  if (entry == nullptr) return KR_ERR_CONTEXT;
  KRCommandBlock block;
  BeginCommand(&block, ins, p1, p2, 0, 0, 0);
  const uint32_t result = Transact(entry, &block);
  if (result == KR_OK && out != nullptr) std::memcpy(out, ResponseData(&block), n);
  return result;
}

}  // namespace kr460::tokenlib

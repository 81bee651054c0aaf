// Device information and the three further queries; KRSetCustomerSeed.
#include <cstring>

#include "kr460/kr460.h"
#include "tokenlib/command.h"

using namespace kr460::tokenlib;

extern "C" uint32_t KRGetTokenInfo(KRContext *context, uint8_t information[38]) {
  return RunQuery(context, Ins::kDeviceInfo, 0, 0, information, kTokenInfoSize);
}

extern "C" uint32_t KRQueryCC(KRContext *context, uint8_t value[4]) {
  return RunQuery(context, Ins::kCustomerCode, 0, 0, value, kCCSize);
}

extern "C" uint32_t KRQueryCD(KRContext *context, uint8_t block[12]) {
  return RunQuery(context, Ins::kQueryCD, 0, 0, block, kCDSize);
}

extern "C" uint32_t KRQueryC5(KRContext *context, uint8_t block[36]) {
  return RunQuery(context, Ins::kQueryC5, 0, 0, block, kC5Size);
}

extern "C" uint32_t KRSetCustomerSeed(KRContext *context, const uint8_t *data, uint32_t length) {
  DeviceEntry *entry = OpenEntry(context);
  if (entry == nullptr) return KR_ERR_CONTEXT;
  if (length == 0 || length > 256 || data == nullptr) return KR_ERR_PARAMETER;
  // Unlike every other command, this length field is big-endian.
  KRCommandBlock block;
  BeginCommand(&block, Ins::kCustomerSeed, 0x00, 0x00, static_cast<uint8_t>(length >> 8),
               static_cast<uint8_t>(length), length);
  std::memcpy(CommandData(&block), data, length);
  return Transact(entry, &block);
}

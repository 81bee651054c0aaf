// KRVerifyPin and KRChangePin.
#include <cstring>

#include "crypto/wipe.h"
#include "kr460/kr460.h"
#include "tokenlib/command.h"

extern "C" uint32_t KRVerifyPin(KRContext *context, const uint8_t *pin, uint32_t pin_length,
                                uint32_t pin_type) {
  using namespace kr460::tokenlib;
  DeviceEntry *entry = OpenEntry(context);
  if (entry == nullptr) return KR_ERR_CONTEXT;
  if (pin_type == KR_PIN_USER) {
    if (pin_length != kUserPinLength) return KR_ERR_CONTEXT;  // the user PIN's own code
  } else if (pin_type == KR_PIN_DEVELOPER) {
    if (pin_length != kDevPinLength) return KR_ERR_PARAMETER;
  } else {
    return KR_ERR_PARAMETER;
  }
  if (pin == nullptr) return KR_ERR_PARAMETER;

  KRCommandBlock block;
  BeginCommand(&block, Ins::kVerifyPin, static_cast<uint8_t>(pin_type), 0x00,
               static_cast<uint8_t>(pin_length), 0x00, pin_length);
  std::memcpy(CommandData(&block), pin, pin_length);
  const uint32_t result = Transact(entry, &block);
  kr460::SecureWipe(&block, sizeof block);
  return result;
}

extern "C" uint32_t KRChangePin(KRContext *context, const uint8_t *old_pin, uint32_t old_length,
                                const uint8_t *new_pin, uint32_t new_length, uint32_t pin_type,
                                uint8_t try_count) {
  using namespace kr460::tokenlib;
  DeviceEntry *entry = OpenEntry(context);
  if (entry == nullptr) return KR_ERR_CONTEXT;
  uint8_t p1 = 0;
  if (pin_type == KR_PIN_USER && old_length == kUserPinLength && new_length == old_length) {
    p1 = 0x03;
  } else if (pin_type == KR_PIN_DEVELOPER && old_length == kDevPinLength &&
             new_length == old_length) {
    p1 = 0x01;
  } else {
    return KR_ERR_PARAMETER;
  }
  if (old_pin == nullptr || new_pin == nullptr) return KR_ERR_PARAMETER;
  if (try_count == 0) try_count = 0xFF;

  // Data: length, old PIN, length, new PIN, try count.
  const uint32_t data_length = 2 * old_length + 3;
  KRCommandBlock block;
  BeginCommand(&block, Ins::kChangePin, p1, 0x00, static_cast<uint8_t>(data_length), 0x00,
               data_length);
  uint8_t *d = CommandData(&block);
  d[0] = static_cast<uint8_t>(old_length);
  std::memcpy(d + 1, old_pin, old_length);
  d[1 + old_length] = static_cast<uint8_t>(new_length);
  std::memcpy(d + 2 + old_length, new_pin, new_length);
  d[2 + old_length + new_length] = try_count;
  const uint32_t result = Transact(entry, &block);
  kr460::SecureWipe(&block, sizeof block);
  return result;
}

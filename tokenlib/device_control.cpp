// KRDeviceControl: numbered queries and settings of the token.
#include <cstring>
#include <string>

#include "crypto/wipe.h"
#include "kr460/kr460.h"
#include "platform/settings.h"
#include "tokenlib/command.h"
#include "tokenlib/device_table.h"
#include "tokenlib/file_id.h"

namespace {

using namespace kr460::tokenlib;

constexpr uint32_t kTokenInfoSize = 38;
constexpr uint32_t kDevPinLength = 24;

// A command whose only payload is its header bytes, plus optional data.
uint32_t SendSimple(DeviceEntry *entry, uint8_t ins, uint8_t p1, uint8_t p2, uint8_t len0,
                    const uint8_t *data, uint32_t data_length) {
  KRCommandBlock block;
  BeginCommand(&block, ins, p1, p2, len0, 0x00, data_length);
  if (data_length != 0) std::memcpy(CommandData(&block), data, data_length);
  return Transact(entry, &block);
}

// Writes `n` bytes when the capacity allows; the capacity test of the codes
// whose query runs first.
uint32_t Deliver(const uint8_t *bytes, uint32_t n, uint8_t *output, uint32_t capacity,
                 uint32_t *output_length) {
  if (capacity < n || output == nullptr) return KR_ERR_PARAMETER;
  std::memcpy(output, bytes, n);
  if (output_length != nullptr) *output_length = n;
  return KR_OK;
}

// Information bytes [from, from + n) after the query.
uint32_t InfoAfter(KRContext *context, uint32_t from, uint32_t n, uint8_t *output,
                   uint32_t capacity, uint32_t *output_length) {
  uint8_t info[kTokenInfoSize];
  const uint32_t result = KRGetTokenInfo(context, info);
  if (result != KR_OK) return result;
  return Deliver(info + from, n, output, capacity, output_length);
}

// Information bytes [from, from + n), the capacity tested before the query.
uint32_t InfoBefore(KRContext *context, uint32_t from, uint32_t n, uint8_t *output,
                    uint32_t capacity, uint32_t *output_length) {
  if (capacity < n || output == nullptr) return KR_ERR_PARAMETER;
  return InfoAfter(context, from, n, output, capacity, output_length);
}

// The short data command after a developer-PIN verification with the PIN of
// the dev_pin_file setting. Without a readable PIN file nothing is sent.
uint32_t ShortDataCommand(DeviceEntry *entry, const uint8_t *input, uint32_t input_length) {
  uint8_t pin[kDevPinLength];
  std::string error;
  if (!entry->settings || !kr460::platform::ReadDevPinFile(*entry->settings, pin, &error)) {
    kr460::SecureWipe(pin, sizeof pin);
    return KR_ERR_PARAMETER;
  }
  // Its result does not matter: the token judges the command that follows.
  KRCommandBlock block;
  BeginCommand(&block, 0x20, 0x01, 0x00, 0x18, 0x00, kDevPinLength);
  std::memcpy(CommandData(&block), pin, kDevPinLength);
  kr460::SecureWipe(pin, sizeof pin);
  Transact(entry, &block);
  kr460::SecureWipe(&block, sizeof block);

  if (input_length == 0 || input_length > 16 || input == nullptr) return KR_ERR_PARAMETER;
  return SendSimple(entry, 0x25, 0x00, 0x00, static_cast<uint8_t>(input_length), input,
                    input_length);
}

}  // namespace

extern "C" uint32_t KRDeviceControl(KRContext *context, uint32_t code, const uint8_t *input,
                                    uint32_t input_length, uint8_t *output,
                                    uint32_t output_capacity, uint32_t *output_length) {
  DeviceEntry *entry = OpenEntry(context);
  if (entry == nullptr) return KR_ERR_CONTEXT;
  if (input == nullptr) input_length = 0;

  switch (code) {
    case 1:
    case 2:
      return SendSimple(entry, 0x50, static_cast<uint8_t>(code), 0x00, 0x00, nullptr, 0);
    case 3:
      if (input_length < 4) return KR_ERR_PARAMETER;
      return SendSimple(entry, 0x50, 0x03, input[0], 0x00, nullptr, 0);
    case 17: return InfoAfter(context, 0, 1, output, output_capacity, output_length);
    case 18: return InfoAfter(context, 26, 8, output, output_capacity, output_length);
    case 19: return InfoAfter(context, 34, 4, output, output_capacity, output_length);
    case 20: return InfoBefore(context, 4, 16, output, output_capacity, output_length);
    case 21: {
      uint8_t cc[4];
      const uint32_t result = KRQueryCC(context, cc);
      if (result != KR_OK) return result;
      return Deliver(cc, 4, output, output_capacity, output_length);
    }
    case 22: return InfoBefore(context, 20, 6, output, output_capacity, output_length);
    case 23: {
      if (output_capacity < 4 || output == nullptr) return KR_ERR_PARAMETER;
      uint8_t cd[12];
      const uint32_t result = KRQueryCD(context, cd);
      if (result != KR_OK) return result;
      return Deliver(cd + 4, 4, output, output_capacity, output_length);
    }
    case 24: {
      if (output_capacity < 5 || output == nullptr) return KR_ERR_PARAMETER;
      uint16_t id = 0;
      if (input_length < 4 || !ParseFileId(reinterpret_cast<const char *>(input), &id))
        return KR_ERR_PARAMETER;
      uint8_t answer[5] = {Low(id), High(id), 0, 0, 0};
      const uint32_t result = KRGetFileInfo(context, id, answer + 2);
      if (result != KR_OK) return result;
      return Deliver(answer, 5, output, output_capacity, output_length);
    }
    case 25: {
      uint8_t info[kTokenInfoSize];
      const uint32_t result = KRGetTokenInfo(context, info);
      if (result != KR_OK) return result;
      // Bytes 2 and 3 are a big-endian number, handed out little-endian.
      const uint8_t value[2] = {info[3], info[2]};
      return Deliver(value, 2, output, output_capacity, output_length);
    }
    case 32: {
      uint8_t c5[36];
      const uint32_t result = KRQueryC5(context, c5);
      if (result != KR_OK) return result;
      return Deliver(c5, 36, output, output_capacity, output_length);
    }
    case 33: return ShortDataCommand(entry, input, input_length);
    case 34:
      if (input_length < 1) return KR_ERR_PARAMETER;
      return SendSimple(entry, 0xE7, input[0], 0x00, 0x00, nullptr, 0);
    case 35:
      // The length bytes stay 00 00 although 8 data bytes follow.
      if (input_length < 8) return KR_ERR_PARAMETER;
      return SendSimple(entry, 0x30, 0x00, 0x00, 0x00, input, 8);
    case 36: return KRSetCustomerSeed(context, input, input_length);
    case 49: return SendSimple(entry, 0xE3, 0x00, 0x00, 0x00, nullptr, 0);
    case 50: {
      if (output_capacity < 1 || output == nullptr) return KR_ERR_PARAMETER;
      uint8_t c5[36];
      const uint8_t answered = KRQueryC5(context, c5) == KR_OK ? 1 : 0;
      return Deliver(&answered, 1, output, output_capacity, output_length);
    }
    default: return KR_ERR_PARAMETER;
  }
}

// KRDeviceControl: numbered queries and settings of the token, one table row
// per control code.
#include <cstring>
#include <string>

#include "crypto/wipe.h"
#include "kr460/kr460.h"
#include "platform/settings.h"
#include "tokenlib/byte_order.h"
#include "tokenlib/command.h"
#include "tokenlib/device_table.h"
#include "tokenlib/file_id.h"
#include "tokenlib/token_layout.h"

namespace {

using namespace kr460::tokenlib;

// Where the output of a code with output comes from.
enum class Source : uint8_t {
  kInfo,        // device information bytes [offset, offset + length)
  kInfoNumber,  // information bytes 2 and 3, a big-endian number, handed out low byte first
  kCC,          // bytes [offset, offset + length) of the answer of the 0xCC,
  kCD,          // 0xCD or 0xC5 query
  kC5,
  kC5Answered,  // 1 when the 0xC5 query succeeds, 0 when it fails; the result is 0 either way
  kFileInfo,    // the identifier of the input text, low byte first, then KRGetFileInfo's 3 bytes
};

// A code with output: one query, then `length` bytes of its answer from
// `offset`. The output capacity is tested before the query when
// `test_first`, otherwise once the query has answered.
struct OutputCode {
  uint32_t code;
  Source source;
  uint8_t offset;
  uint8_t length;
  bool test_first;
  uint8_t min_input;  // input bytes the code reads
};

constexpr OutputCode kOutputCodes[] = {
    {17, Source::kInfo, 0, 1, false, 0},
    {18, Source::kInfo, kSerialOffset, kSerialSize, false, 0},
    {19, Source::kInfo, 34, 4, false, 0},
    {20, Source::kInfo, kDeviceDataOffset, kDeviceDataSize, true, 0},
    {21, Source::kCC, 0, kCCSize, false, 0},
    {22, Source::kInfo, 20, 6, true, 0},
    {23, Source::kCD, 4, 4, true, 0},
    {24, Source::kFileInfo, 0, 5, true, 4},
    {25, Source::kInfoNumber, kInfoWordOffset, 2, false, 0},
    {32, Source::kC5, 0, kC5Size, false, 0},
    {50, Source::kC5Answered, 0, 1, true, 0},
};

// Where the input of a setting command goes.
enum class Input : uint8_t { kNone, kP1, kP2, kData };

// A setting code that sends one command, 00 ins p1 p2 00 00 and perhaps
// data, and returns its result. Its first input byte becomes P1 or P2, or
// its first `min_input` input bytes are the command data.
struct SettingCode {
  uint32_t code;
  Ins ins;
  uint8_t p1;
  Input input;
  uint8_t min_input;
};

constexpr SettingCode kSettingCodes[] = {
    {1, Ins::kMode, 0x01, Input::kNone, 0},  // mode command, variants 1 to 3
    {2, Ins::kMode, 0x02, Input::kNone, 0},
    {3, Ins::kMode, 0x03, Input::kP2, 4},
    {34, Ins::kSetE7, 0x00, Input::kP1, 1},
    // The length bytes of command 30 stay 00 00 although 8 data bytes follow.
    {35, Ins::kSet30, 0x00, Input::kData, 8},
    {49, Ins::kResetSettings, 0x00, Input::kNone, 0},
};

// Codes 33 and 36 call the operations they stand for.
constexpr uint32_t kShortDataCode = 33;
constexpr uint32_t kCustomerSeedCode = 36;

// The largest answer a code reads from.
constexpr uint32_t kAnswerSize = kTokenInfoSize;
static_assert(kCCSize <= kAnswerSize && kCDSize <= kAnswerSize && kC5Size <= kAnswerSize);

template <typename Row, std::size_t N>
const Row *FindCode(const Row (&rows)[N], uint32_t code) {
  for (const Row &row : rows)
    if (row.code == code) return &row;
  return nullptr;
}

uint32_t SendSetting(DeviceEntry *entry, const SettingCode &c, const uint8_t *input,
                     uint32_t input_length) {
  if (input_length < c.min_input) return KR_ERR_PARAMETER;
  const uint8_t p1 = c.input == Input::kP1 ? input[0] : c.p1;
  const uint8_t p2 = c.input == Input::kP2 ? input[0] : 0x00;
  const uint32_t data_length = c.input == Input::kData ? c.min_input : 0;
  KRCommandBlock block;
  BeginCommand(&block, c.ins, p1, p2, 0x00, 0x00, data_length);
  if (data_length != 0) std::memcpy(CommandData(&block), input, data_length);
  return Transact(entry, &block);
}

// Fills `answer` from the code's query; the query's result.
uint32_t Ask(KRContext *context, const OutputCode &c, const uint8_t *input,
             uint8_t answer[kAnswerSize]) {
  switch (c.source) {
    case Source::kInfo:
    case Source::kInfoNumber: {
      const uint32_t result = KRGetTokenInfo(context, answer);
      if (result == KR_OK && c.source == Source::kInfoNumber) {
        const uint8_t high = answer[c.offset];
        answer[c.offset] = answer[c.offset + 1];
        answer[c.offset + 1] = high;
      }
      return result;
    }
    case Source::kCC:
      return KRQueryCC(context, answer);
    case Source::kCD:
      return KRQueryCD(context, answer);
    case Source::kC5:
      return KRQueryC5(context, answer);
    case Source::kC5Answered:
      answer[0] = KRQueryC5(context, answer) == KR_OK ? 1 : 0;
      return KR_OK;
    case Source::kFileInfo: {
      uint16_t id = 0;
      if (!ParseFileId(reinterpret_cast<const char *>(input), &id)) return KR_ERR_PARAMETER;
      PutLe16(answer, id);
      return KRGetFileInfo(context, id, answer + 2);
    }
  }
  return KR_ERR_PARAMETER;
}

uint32_t RunOutputCode(KRContext *context, const OutputCode &c, const uint8_t *input,
                       uint32_t input_length, uint8_t *output, uint32_t capacity,
                       uint32_t *output_length) {
  const bool fits = output != nullptr && capacity >= c.length;
  if (c.test_first && !fits) return KR_ERR_PARAMETER;
  if (input_length < c.min_input) return KR_ERR_PARAMETER;
  uint8_t answer[kAnswerSize] = {};
  const uint32_t result = Ask(context, c, input, answer);
  if (result != KR_OK) return result;
  if (!fits) return KR_ERR_PARAMETER;  // nothing copied
  std::memcpy(output, answer + c.offset, c.length);
  if (output_length != nullptr) *output_length = c.length;
  return KR_OK;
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
  BeginCommand(&block, Ins::kVerifyPin, 0x01, 0x00, static_cast<uint8_t>(kDevPinLength), 0x00,
               kDevPinLength);
  std::memcpy(CommandData(&block), pin, kDevPinLength);
  kr460::SecureWipe(pin, sizeof pin);
  Transact(entry, &block);
  kr460::SecureWipe(&block, sizeof block);

  if (input_length == 0 || input_length > 16 || input == nullptr) return KR_ERR_PARAMETER;
  BeginCommand(&block, Ins::kShortData, 0x00, 0x00, static_cast<uint8_t>(input_length), 0x00,
               input_length);
  std::memcpy(CommandData(&block), input, input_length);
  return Transact(entry, &block);
}

}  // namespace

extern "C" uint32_t KRDeviceControl(KRContext *context, uint32_t code, const uint8_t *input,
                                    uint32_t input_length, uint8_t *output,
                                    uint32_t output_capacity, uint32_t *output_length) {
  DeviceEntry *entry = OpenEntry(context);
  if (entry == nullptr) return KR_ERR_CONTEXT;
  if (input == nullptr) input_length = 0;

  if (const OutputCode *c = FindCode(kOutputCodes, code))
    return RunOutputCode(context, *c, input, input_length, output, output_capacity, output_length);
  if (const SettingCode *c = FindCode(kSettingCodes, code))
    return SendSetting(entry, *c, input, input_length);
  if (code == kShortDataCode) return ShortDataCommand(entry, input, input_length);
  if (code == kCustomerSeedCode) return KRSetCustomerSeed(context, input, input_length);
  return KR_ERR_PARAMETER;
}

#include <cstdint>

#include "kr460/errors.h"

// The message table (tokenlib/error_messages.def): entry 0 for code 0,
// entry k for 0xF0000000 + k (k = 1 to 26), entry 27 for every other code.
// Both encodings of each text are kept as data so that no conversion runs at
// the call.

namespace {

constexpr int kMessageCount = 28;
constexpr int kUnknownEntry = 27;

const char *const kMessagesUtf8[] = {
#define KR460_MESSAGE(code, text) text,
#include "tokenlib/error_messages.def"
#undef KR460_MESSAGE
};
static_assert(sizeof kMessagesUtf8 / sizeof kMessagesUtf8[0] == kMessageCount);

// The same texts in GBK (code page 936), made from the list by CMake.
const char *const kMessagesGbk[] = {
#include "error_messages_gbk.inc"
};
static_assert(sizeof kMessagesGbk / sizeof kMessagesGbk[0] == kMessageCount);

int MessageEntry(uint32_t code) {
  if (code == KR_OK) return 0;
  if (code >= KR_ERR_NOT_CONNECTED && code <= KR_ERR_SHARING) return static_cast<int>(code & 0xFF);
  return kUnknownEntry;
}

}  // namespace

extern "C" const char *KRGetErrorMessage(uint32_t code) {
  return kMessagesUtf8[MessageEntry(code)];
}

extern "C" const char *KRGetErrorMessageGBK(uint32_t code) {
  return kMessagesGbk[MessageEntry(code)];
}

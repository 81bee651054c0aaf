/*
 * Carries text between UTF-8 and the configured code page, and bytes to and from hex digits. The
 * code page is looked up anew for each conversion. Strings returned as char * come from malloc, so
 * they must go back through FreeString and not delete.
 */
#include "component/text.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "crypto/wipe.h"
#include "platform/codepage.h"
#include "platform/settings.h"

namespace kr460::component {

ByteText::~ByteText() {
  if (!bytes_.empty()) SecureWipe(bytes_.data(), bytes_.size());
}

std::string CurrentCodepage() {
  platform::Settings settings;
  std::string error;
  // Settings that fail to load are treated like an empty codepage setting: the locale decides.
  if (platform::LoadSettings(&settings, &error) && !settings.codepage.empty())
    return settings.codepage;
  return platform::LocaleCodeset();
}

bool ArgumentText(const char *utf8, ByteText *out) {
  if (utf8 == nullptr) return false;
  std::string cp = CurrentCodepage();
  return platform::Utf8ToCodepage(std::string_view(utf8, std::strlen(utf8)), cp.c_str(),
                                  &out->bytes());
}

char *NewString(std::string_view text) {
  char *s = static_cast<char *>(std::malloc(text.size() + 1));
  if (s == nullptr) return nullptr;
  std::memcpy(s, text.data(), text.size());
  s[text.size()] = '\0';
  return s;
}

char *ResultString(const uint8_t *bytes, size_t n) {
  // Cut before converting, so that whatever follows the terminator cannot make the conversion
  // fail.
  const void *zero = std::memchr(bytes, 0, n);
  if (zero != nullptr) n = static_cast<size_t>(static_cast<const uint8_t *>(zero) - bytes);
  std::string cp = CurrentCodepage();
  std::string utf8;
  if (!platform::CodepageToUtf8(bytes, n, cp.c_str(), &utf8)) return nullptr;
  // A code page whose bytes decode to U+0000 ends the text there too.
  char *s = NewString(std::string_view(utf8.c_str()));
  // s is a separate copy by now. The full size is wiped, including text behind an embedded NUL.
  SecureWipe(utf8.data(), utf8.size());
  return s;
}

void FreeString(char *s) { std::free(s); }

std::string HexForm(const uint8_t *bytes, size_t n) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out(2 * n, '0');
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  return out;
}

namespace {
// "0"-"9" 0-9, "A"-"Z" and "a"-"z" 10-35, anything else its own code.
unsigned HexDigitValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10u;
  if (c >= 'a' && c <= 'z') return c - 'a' + 10u;
  return c;
}
}  // namespace

void HexDecode(const uint8_t *text, size_t length, uint8_t *out) {
  // Testing i + 1 avoids the wrap that length - 1 would have at length 0. "4F" gives 16 * 4 + 15 =
  // 79; "zz" gives 16 * 35 + 35 = 595, stored as 83.
  for (size_t i = 0; i + 1 < length; i += 2)
    out[i / 2] =
        static_cast<uint8_t>((16u * HexDigitValue(text[i]) + HexDigitValue(text[i + 1])) & 0xFFu);
}

}  // namespace kr460::component

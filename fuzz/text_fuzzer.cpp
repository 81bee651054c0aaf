// The application control's argument conversions: UTF-8 arguments into the
// code page, code page results back to UTF-8, and the hex forms.
//
// Input: [0] picks the code page, the rest is the text (or the bytes).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "component/text.h"

namespace {

using namespace kr460::component;

const char *const kCodepages[] = {"UTF-8",     "ISO-8859-1",     "CP1252",   "GBK",
                                  "SHIFT_JIS", "ANSI_X3.4-1968", "UTF-16LE", "BIG5"};

// True when s is well-formed UTF-8 (no overlongs, no surrogates).
bool WellFormedUtf8(const char *s) {
  const auto *p = reinterpret_cast<const unsigned char *>(s);
  while (*p) {
    unsigned n = 0;
    uint32_t c = *p;
    if (c < 0x80)
      n = 0;
    else if ((c & 0xE0) == 0xC0)
      n = 1, c &= 0x1F;
    else if ((c & 0xF0) == 0xE0)
      n = 2, c &= 0x0F;
    else if ((c & 0xF8) == 0xF0)
      n = 3, c &= 0x07;
    else
      return false;
    ++p;
    for (unsigned i = 0; i < n; ++i, ++p) {
      if ((*p & 0xC0) != 0x80) return false;
      c = c << 6 | (*p & 0x3F);
    }
    static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (c < kMin[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const char *cp = kCodepages[data[0] % (sizeof kCodepages / sizeof kCodepages[0])];
  setenv("KR460_CODEPAGE", cp, 1);
  const uint8_t *body = data + 1;
  const size_t n = size - 1;

  // An argument: the text up to its first NUL.
  std::string text(reinterpret_cast<const char *>(body), n);
  ByteText arg;
  if (ArgumentText(text.c_str(), &arg) && std::strcmp(cp, "UTF-8") == 0 &&
      WellFormedUtf8(text.c_str())) {
    if (arg.size() != std::strlen(text.c_str()) ||
        std::memcmp(arg.data(), text.c_str(), arg.size()) != 0)
      std::abort();  // UTF-8 into UTF-8 keeps the text
  }

  // A result: always well-formed UTF-8.
  if (char *s = ResultString(body, n)) {
    if (!WellFormedUtf8(s)) std::abort();
    FreeString(s);
  }

  // Hex: the lenient decoder reads back what HexForm wrote, and takes any text.
  const std::string hex = HexForm(body, n);
  std::vector<uint8_t> back(n + 1, 0xA5);
  HexDecode(reinterpret_cast<const uint8_t *>(hex.data()), hex.size(), back.data());
  if (std::memcmp(back.data(), body, n) != 0 || back[n] != 0xA5) std::abort();
  std::vector<uint8_t> any(n / 2 + 1, 0xA5);
  HexDecode(body, n, any.data());
  if (any[n / 2] != 0xA5) std::abort();
  return 0;
}

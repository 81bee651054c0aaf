/*
 * Turns the text of single settings into typed values. Each parser builds or checks its result in
 * full before it writes to the output, so a refused value leaves the earlier one in place. The
 * list parsers share SplitCommas, and the two key parsers share HexToField and fill separate parts
 * of one key record, so they can run in either order.
 */
#include "platform/settings_values.h"

#include <algorithm>
#include <cstring>

#include "platform/codepage.h"
#include "crypto/hex.h"

namespace kr460::platform {
namespace {

std::string Trim(const std::string &s) {
  const char *ws = " \t";
  const std::size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Always gives at least one item and keeps empty ones: "hid," gives "hid" and "". The callers
// refuse an empty item because it is neither a backend name nor an origin.
std::vector<std::string> SplitCommas(const std::string &v) {
  std::vector<std::string> items;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = v.find(',', start);
    // At the last item comma is npos, so the count is huge and substr stops at the end of the
    // text.
    items.push_back(Trim(v.substr(start, comma - start)));
    if (comma == std::string::npos) return items;
    start = comma + 1;
  }
}

// Writes the hex text right-aligned into the 128-byte big-endian field.
bool HexToField(const std::string &hex, uint8_t field[128]) {
  if (hex.empty() || hex.size() > 256) return false;
  uint8_t tmp[128] = {};
  // For "10001" this is 251, an odd position, so the first digit lands in the low half of byte 125
  // and the field ends in 01 00 01.
  std::size_t pos = 256 - hex.size();  // position in nibbles
  for (char c : hex) {
    const int d = HexValue(c);
    if (d < 0) return false;
    tmp[pos / 2] = static_cast<uint8_t>(tmp[pos / 2] | (pos % 2 ? d : d << 4));
    ++pos;
  }
  // Copied only after every digit has proved valid, so a bad digit leaves the field untouched.
  std::memcpy(field, tmp, 128);
  return true;
}

bool IsSchemeChar(char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  if (first) return false;
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '[' || c == ']' || c == ':';
}

bool IsOrigin(const std::string &o) {
  const std::size_t sep = o.find("://");
  if (sep == std::string::npos || sep == 0) return false;
  for (std::size_t i = 0; i < sep; ++i)
    if (!IsSchemeChar(o[i], i == 0)) return false;
  const std::string rest = o.substr(sep + 3);
  if (rest.empty()) return false;
  // host, or [v6], then an optional :port of digits.
  std::size_t host_end = rest.size();
  // An address in brackets contains colons itself, so the host ends at the bracket; otherwise the
  // first colon starts the port. For "[::1]:80" host_end is 5.
  if (rest[0] == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string::npos) return false;
    host_end = close + 1;
  } else {
    const std::size_t colon = rest.find(':');
    if (colon != std::string::npos) host_end = colon;
  }
  if (host_end == 0) return false;
  for (std::size_t i = 0; i < host_end; ++i)
    if (!IsHostChar(rest[i]) || (rest[0] != '[' && (rest[i] == '[' || rest[i] == ']')))
      return false;
  if (host_end == rest.size()) return true;
  // At most five digits may follow the colon, which keeps port at 99999 or less, so the sum cannot
  // overflow before the range test.
  if (rest[host_end] != ':' || host_end + 1 == rest.size() || rest.size() - host_end - 1 > 5)
    return false;
  unsigned port = 0;
  for (std::size_t i = host_end + 1; i < rest.size(); ++i) {
    if (rest[i] < '0' || rest[i] > '9') return false;
    port = port * 10 + static_cast<unsigned>(rest[i] - '0');
  }
  return port >= 1 && port <= 65535;
}

}  // namespace

bool ParseBackendList(const std::string &v, std::vector<std::string> *out, std::string *why) {
  std::vector<std::string> names;
  for (const std::string &item : SplitCommas(v)) {
    if (item != "hid" && item != "sim") {
      *why = "expected a comma list of the backends hid and sim";
      return false;
    }
    // Order is kept: "sim, hid" gives sim first, then hid.
    if (std::find(names.begin(), names.end(), item) != names.end()) {
      *why = "a backend is named twice";
      return false;
    }
    names.push_back(item);
  }
  *out = std::move(names);
  return true;
}

bool ParseTimeoutMs(const std::string &v, uint32_t *out, std::string *why) {
  uint64_t n = 0;
  // Ten digits are enough for 4294967295 and cannot overflow the 64-bit sum. Longer text may wrap
  // n in the loop, but ok is already false by then.
  bool ok = !v.empty() && v.size() <= 10;
  for (char c : v) {
    if (c < '0' || c > '9')
      ok = false;
    else
      n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  if (!ok || n == 0 || n > 0xFFFFFFFFu) {
    *why = "expected a whole number of milliseconds from 1 to 4294967295";
    return false;
  }
  *out = static_cast<uint32_t>(n);
  return true;
}

bool ParseModulusHex(const std::string &v, RsaPublicKeyRecord *key, std::string *why) {
  uint8_t field[128];
  // 128 digits fill bytes 64 to 127 of the field, so byte 64 holds the leading digits, and its top
  // bit is set when the first digit is 8 or higher.
  if (v.size() != 128 || !HexToField(v, field) || (field[64] & 0x80) == 0) {
    *why = "expected 128 hexadecimal digits of a 512-bit modulus (top bit set)";
    return false;
  }
  std::memcpy(key->modulus, field, 128);
  key->bits = 512;
  return true;
}

bool ParseExponentHex(const std::string &v, RsaPublicKeyRecord *key, std::string *why) {
  uint8_t field[128];
  // HexToField has to come first: when it fails, field is uninitialized, and the short circuit
  // keeps any_of from reading it.
  const bool ok =
      HexToField(v, field) && std::any_of(field, field + 128, [](uint8_t b) { return b != 0; });
  if (!ok) {
    *why = "expected 1 to 256 hexadecimal digits of a non-zero public exponent";
    return false;
  }
  std::memcpy(key->exponent, field, 128);
  return true;
}

bool ParseCodepageName(const std::string &v, std::string *out, std::string *why) {
  for (char c : v) {
    // Bytes above 0x7F fail whether char is signed (negative) or unsigned (above '~'). A NUL fails
    // too, so c_str() below gives the whole name.
    if (c <= ' ' || c > '~') {
      *why = "expected a character set name such as GBK or UTF-8";
      return false;
    }
  }
  if (!CodepageKnown(v.c_str())) {
    *why = "not a character set this system converts (iconv -l lists them), such as GBK or UTF-8";
    return false;
  }
  *out = v;
  return true;
}

bool ParsePathValue(const std::string &v, std::string *out, std::string *why) {
  for (char c : v) {
    // The cast keeps UTF-8 paths valid: as signed char, their bytes from 0x80 up would be negative
    // and count as control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      *why = "expected a file system path";
      return false;
    }
  }
  *out = v;
  return true;
}

// Origins are stored as written, without folding case or dropping duplicates; one bad item refuses
// the whole list.
bool ParseOriginList(const std::string &v, std::vector<std::string> *out, std::string *why) {
  std::vector<std::string> origins;
  for (const std::string &item : SplitCommas(v)) {
    if (!IsOrigin(item)) {
      *why = "expected a comma list of origins of the form scheme://host[:port]";
      return false;
    }
    origins.push_back(item);
  }
  *out = std::move(origins);
  return true;
}

}  // namespace kr460::platform

// GUID comparison and the registry's text form "{9222986D-9A56-...}".
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/hex.h"
#include "kr460/automation.h"

namespace kr460::component {

bool GuidEqual(const GUID &a, const GUID &b);

// Upper-case, in braces: {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
std::string FormatGuid(const GUID &g);

namespace guid {
void NotAGuid();  // never defined: a bad text in GuidOf stops the compilation
}  // namespace guid

// Accepts the form above with or without braces, either case.
constexpr bool ParseGuid(std::string_view text, GUID *out) {
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  if (text.size() != 36) return false;
  uint8_t b[16] = {};
  size_t n = 0;
  for (size_t i = 0; i < 36;) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return false;
      ++i;
      continue;
    }
    int hi = HexValue(text[i]), lo = HexValue(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    b[n++] = static_cast<uint8_t>(hi * 16 + lo);
    i += 2;
  }
  out->Data1 = static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
               static_cast<uint32_t>(b[2]) << 8 | b[3];
  out->Data2 = static_cast<uint16_t>(b[4] << 8 | b[5]);
  out->Data3 = static_cast<uint16_t>(b[6] << 8 | b[7]);
  for (size_t k = 0; k < 8; ++k) out->Data4[k] = b[8 + k];
  return true;
}

// The GUID of a text in the form above, at compile time.
consteval GUID GuidOf(std::string_view text) {
  GUID g{};
  if (!ParseGuid(text, &g)) guid::NotAGuid();
  return g;
}

}  // namespace kr460::component

// 32-bit words in big-endian byte order, as DES (FIPS 46-3) and SHA-256
// (FIPS 180-4) read and write their blocks.
#pragma once
#include <cstdint>

namespace kr460::be {

inline uint32_t Load32(const uint8_t *p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

inline void Store32(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

}  // namespace kr460::be

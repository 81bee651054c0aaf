// The little-endian fields of command headers and command data.
#pragma once
#include <cstdint>

namespace kr460::tokenlib {

inline uint8_t Low(uint32_t v) { return static_cast<uint8_t>(v); }
inline uint8_t High(uint32_t v) { return static_cast<uint8_t>(v >> 8); }

// Writes the low 16 bits of v at `at`, low byte first.
inline void PutLe16(uint8_t *at, uint32_t v) {
  at[0] = Low(v);
  at[1] = High(v);
}

}  // namespace kr460::tokenlib

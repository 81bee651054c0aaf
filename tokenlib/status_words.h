// The token's status words and the result codes that stand for them.
#pragma once
#include <cstdint>

namespace kr460::tokenlib {

struct StatusWordRow {
  uint8_t sw1;
  uint8_t sw2;
  uint32_t code;
};

inline constexpr int kStatusWordRows = 45;
extern const StatusWordRow kStatusWordTable[kStatusWordRows];

// SW1 0x63: 0xF0000C00 | SW2; a row of the table: its code; otherwise
// (SW1 << 8) | SW2.
uint32_t MapStatusWord(uint8_t sw1, uint8_t sw2);

}  // namespace kr460::tokenlib

// DES tables: the standard's tables as FIPS 46-3 prints them, and the
// combined tables the fast code uses, derived from them at compile time.
//
// Internal to crypto/; included by des.cpp only.
#pragma once
#include <array>
#include <cstdint>

namespace kr460::des {

// ---------------------------------------------------------------------------
// The standard's tables. Bit numbers are 1-based with bit 1 the most
// significant bit of the first byte, as in the standard.

inline constexpr uint8_t kIp[64] = {
    58, 50, 42, 34, 26, 18, 10, 2,  60, 52, 44, 36, 28, 20, 12, 4,  62, 54, 46, 38, 30, 22,
    14, 6,  64, 56, 48, 40, 32, 24, 16, 8,  57, 49, 41, 33, 25, 17, 9,  1,  59, 51, 43, 35,
    27, 19, 11, 3,  61, 53, 45, 37, 29, 21, 13, 5,  63, 55, 47, 39, 31, 23, 15, 7,
};

inline constexpr uint8_t kE[48] = {
    32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11, 12, 13, 12, 13, 14, 15, 16, 17,
    16, 17, 18, 19, 20, 21, 20, 21, 22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1,
};

inline constexpr uint8_t kP[32] = {
    16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
    2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25,
};

inline constexpr uint8_t kS[8][4][16] = {
    {{14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7},
     {0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8},
     {4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0},
     {15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13}},
    {{15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10},
     {3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5},
     {0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15},
     {13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9}},
    {{10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8},
     {13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1},
     {13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7},
     {1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12}},
    {{7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15},
     {13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9},
     {10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4},
     {3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14}},
    {{2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9},
     {14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6},
     {4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14},
     {11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3}},
    {{12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11},
     {10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8},
     {9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6},
     {4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13}},
    {{4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1},
     {13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6},
     {1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2},
     {6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12}},
    {{13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7},
     {1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2},
     {7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8},
     {2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11}},
};

inline constexpr uint8_t kPc1[56] = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
    35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
    46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4,
};

inline constexpr uint8_t kPc2[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32,
};

inline constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// ---------------------------------------------------------------------------
// Layout of the fast code.
//
// Both block halves are kept rotated right by one bit ("x = ROTR(half, 1)").
// E then needs no table: its j-th 6-bit group (j = 0..7, standard bits
// 4j .. 4j+5 of the half, wrapping 0 -> 32 and 33 -> 1) sits in x at shift
// 26 - 4j. Groups 0, 2, 4, 6 are read from x at shifts 26, 18, 10, 2, and
// groups 1, 3, 5, 7 from ROTL(x, 4) at the same shifts. A round key is
// therefore stored as two words with its eight 6-bit groups already at those
// shifts: low word = groups for S1, S3, S5, S7; high word = S2, S4, S6, S8.
// The S-box outputs after P are stored rotated the same way, so no rotation is
// needed inside the rounds. The layout is checked against E below.

inline constexpr int kGroupShift[8] = {26, 26, 18, 18, 10, 10, 2, 2};
inline constexpr bool kGroupFromRotated[8] = {false, true, false, true, false, true, false, true};

constexpr uint32_t Rotr(uint32_t v, int n) { return (v >> n) | (v << ((32 - n) & 31)); }
constexpr uint32_t Rotl(uint32_t v, int n) { return (v << n) | (v >> ((32 - n) & 31)); }

// Bit b (1-based, bit 1 = most significant) of a 32-bit half.
constexpr uint32_t HalfBit(uint32_t v, int b) { return (v >> (32 - b)) & 1u; }

// The 6-bit group j of E(half) read the fast way from x = ROTR(half, 1).
constexpr uint32_t FastGroup(uint32_t half, int j) {
  const uint32_t x = Rotr(half, 1);
  const uint32_t src = kGroupFromRotated[j] ? Rotl(x, 4) : x;
  return (src >> kGroupShift[j]) & 0x3Fu;
}

// The same group taken bit by bit through the standard's E table.
constexpr uint32_t TableGroup(uint32_t half, int j) {
  uint32_t g = 0;
  for (int i = 0; i < 6; ++i) g = (g << 1) | HalfBit(half, kE[6 * j + i]);
  return g;
}

// E is a bit selection, so agreeing on every single-bit half proves the two
// ways equal.
constexpr bool ExpansionMatchesTable() {
  for (int b = 0; b < 32; ++b)
    for (int j = 0; j < 8; ++j)
      if (FastGroup(1u << b, j) != TableGroup(1u << b, j)) return false;
  return true;
}
static_assert(ExpansionMatchesTable());

// SP[s][v]: P applied to the output of S-box s+1 for the 6-bit input v (the
// other S-boxes contributing zero), rotated right by one. The row is formed
// from the group's outer bits, the column from its four inner bits.
struct SpTables {
  uint32_t t[8][64];
};

constexpr SpTables MakeSpTables() {
  SpTables sp{};
  for (int s = 0; s < 8; ++s) {
    for (uint32_t v = 0; v < 64; ++v) {
      const uint32_t row = ((v >> 4) & 2u) | (v & 1u);
      const uint32_t col = (v >> 1) & 0xFu;
      const uint32_t sout = static_cast<uint32_t>(kS[s][row][col]) << (28 - 4 * s);
      uint32_t p = 0;
      for (int i = 0; i < 32; ++i) p |= HalfBit(sout, kP[i]) << (31 - i);
      sp.t[s][v] = Rotr(p, 1);
    }
  }
  return sp;
}

// ---------------------------------------------------------------------------
// Key schedule folded into tables.
//
// Every round key is a fixed selection of key bits (PC-1, rotations, PC-2 are
// all bit moves), so the 16 round keys of a key are the XOR of the round keys
// of its parts. The key is cut into 16 parts: the high four bits and the next
// three bits of each of its 8 bytes (the lowest bit, the parity bit, is
// dropped by PC-1 and has no table). For every value of every part the tables hold all 16 round keys in
// the layout above, computed with the standard's schedule. Deriving a
// schedule is then 16 look-ups and XORs of 128-byte rows.

struct RoundKeys {
  // w[r]: round r+1; low 32 bits for S1, S3, S5, S7, high 32 bits for S2, S4, S6, S8.
  uint64_t w[16];
};

// Bit b (1-based) of a 64-bit big-endian key or block.
constexpr uint64_t KeyBit(uint64_t k, int b) { return (k >> (64 - b)) & 1u; }

// The standard's key schedule, bit by bit, into the fast layout.
constexpr RoundKeys ScheduleByTable(uint64_t key) {
  uint32_t c = 0, d = 0;
  for (int i = 0; i < 28; ++i) {
    c = (c << 1) | static_cast<uint32_t>(KeyBit(key, kPc1[i]));
    d = (d << 1) | static_cast<uint32_t>(KeyBit(key, kPc1[28 + i]));
  }
  RoundKeys rk{};
  for (int r = 0; r < 16; ++r) {
    for (int n = 0; n < kShifts[r]; ++n) {
      c = ((c << 1) | (c >> 27)) & 0x0FFFFFFFu;
      d = ((d << 1) | (d >> 27)) & 0x0FFFFFFFu;
    }
    // The 56-bit register C||D, bit 1 = top bit of C.
    const uint64_t cd = (static_cast<uint64_t>(c) << 28) | d;
    uint32_t half[2] = {0, 0};
    for (int j = 0; j < 8; ++j) {
      uint32_t g = 0;
      for (int i = 0; i < 6; ++i)
        g = (g << 1) | static_cast<uint32_t>((cd >> (56 - kPc2[6 * j + i])) & 1u);
      half[j & 1] |= g << kGroupShift[j];
    }
    rk.w[r] = half[0] | (static_cast<uint64_t>(half[1]) << 32);
  }
  return rk;
}

struct KeyTables {
  RoundKeys high[8][16];  // key byte j >> 4
  RoundKeys low[8][8];    // (key byte j >> 1) & 7
};

constexpr KeyTables MakeKeyTables() {
  KeyTables t{};
  for (int j = 0; j < 8; ++j) {
    const int shift = 56 - 8 * j;
    for (uint64_t v = 0; v < 16; ++v) t.high[j][v] = ScheduleByTable((v << 4) << shift);
    for (uint64_t v = 0; v < 8; ++v) t.low[j][v] = ScheduleByTable((v << 1) << shift);
  }
  return t;
}

// ---------------------------------------------------------------------------
// IP and IP^-1 by swapping bit groups between the two halves.
//
// The standard writes IP as a table; as a matrix of 8x8 bits it is a
// transpose with the even columns first, which five exchanges of masked bit
// groups between the halves (block bytes 0-3 in `l`, 4-7 in `r`, big-endian)
// produce. Each exchange is its own inverse, so IP^-1 is the same five in the
// opposite order. Both are checked against the table below.

constexpr void SwapBits(uint32_t &a, uint32_t &b, int n, uint32_t mask) {
  const uint32_t t = ((a >> n) ^ b) & mask;
  b ^= t;
  a ^= t << n;
}

constexpr void InitialPermutation(uint32_t &l, uint32_t &r) {
  SwapBits(l, r, 4, 0x0F0F0F0Fu);
  SwapBits(l, r, 16, 0x0000FFFFu);
  SwapBits(r, l, 2, 0x33333333u);
  SwapBits(r, l, 8, 0x00FF00FFu);
  SwapBits(l, r, 1, 0x55555555u);
}

constexpr void FinalPermutation(uint32_t &l, uint32_t &r) {
  SwapBits(l, r, 1, 0x55555555u);
  SwapBits(r, l, 8, 0x00FF00FFu);
  SwapBits(r, l, 2, 0x33333333u);
  SwapBits(l, r, 16, 0x0000FFFFu);
  SwapBits(l, r, 4, 0x0F0F0F0Fu);
}

constexpr uint64_t IpByTable(uint64_t v) {
  uint64_t out = 0;
  for (int i = 0; i < 64; ++i) out |= KeyBit(v, kIp[i]) << (63 - i);
  return out;
}

// IP is a bit permutation: agreeing on the 64 single-bit blocks proves it,
// and the inverse is checked to undo it.
constexpr bool PermutationsMatchTable() {
  for (int b = 0; b < 64; ++b) {
    const uint64_t v = uint64_t{1} << b;
    uint32_t l = static_cast<uint32_t>(v >> 32), r = static_cast<uint32_t>(v);
    InitialPermutation(l, r);
    if (((static_cast<uint64_t>(l) << 32) | r) != IpByTable(v)) return false;
    FinalPermutation(l, r);
    if (((static_cast<uint64_t>(l) << 32) | r) != v) return false;
  }
  return true;
}
static_assert(PermutationsMatchTable());

}  // namespace kr460::des

// Single DES encryption (FIPS 46-3), table-driven.
//
// Where this departs from how the standard writes DES (and why it is the
// same) is explained beside the tables in des_tables.h: E is done by keeping
// the halves rotated, S and P are merged into eight 64-entry tables, IP and
// IP^-1 are five masked bit-group exchanges, and the key schedule is a XOR of
// precomputed rows. Everything lives on the stack; nothing is cached.
#include "crypto/des.h"

#include "crypto/des_tables.h"
#include "crypto/big_endian.h"
#include "crypto/wipe.h"

namespace kr460 {
namespace {

using be::Load32;
using be::Store32;

using des::Rotl;
using des::Rotr;

alignas(64) constexpr des::SpTables kSp = des::MakeSpTables();
alignas(64) constexpr des::KeyTables kKeys = des::MakeKeyTables();

// The 16 round keys of `key`: for each key byte, the rows for its high four
// bits and its next three are XORed in. The parity bit selects nothing.
inline void Schedule(const uint8_t key[8], des::RoundKeys &rk) {
  for (uint64_t &w : rk.w) w = 0;
  for (int j = 0; j < 8; ++j) {
    const uint64_t *hi = kKeys.high[j][key[j] >> 4].w;
    const uint64_t *lo = kKeys.low[j][(key[j] >> 1) & 7].w;
    for (int r = 0; r < 16; ++r) rk.w[r] ^= hi[r] ^ lo[r];
  }
}

// f(R, K) with R given rotated right by one; the result comes out rotated the
// same way. The round key's low word meets S1, S3, S5, S7, its high word S2,
// S4, S6, S8 (see the layout in des_tables.h).
inline uint32_t Feistel(uint32_t x, uint64_t k) {
  const uint32_t u = x ^ static_cast<uint32_t>(k);
  const uint32_t t = Rotl(x, 4) ^ static_cast<uint32_t>(k >> 32);
  return kSp.t[0][(u >> 26) & 0x3F] ^ kSp.t[1][(t >> 26) & 0x3F] ^ kSp.t[2][(u >> 18) & 0x3F] ^
         kSp.t[3][(t >> 18) & 0x3F] ^ kSp.t[4][(u >> 10) & 0x3F] ^ kSp.t[5][(t >> 10) & 0x3F] ^
         kSp.t[6][(u >> 2) & 0x3F] ^ kSp.t[7][(t >> 2) & 0x3F];
}

}  // namespace

void DesEncryptBlock(const uint8_t in[8], uint8_t out[8], const uint8_t key[8]) {
  des::RoundKeys rk;
  Schedule(key, rk);

  uint32_t l = Load32(in);
  uint32_t r = Load32(in + 4);
  des::InitialPermutation(l, r);
  l = Rotr(l, 1);
  r = Rotr(r, 1);

  // Two rounds per step instead of swapping the halves after each round:
  // after round 2i, `l` holds L(2i) and `r` holds R(2i).
  for (int i = 0; i < 16; i += 2) {
    l ^= Feistel(r, rk.w[i]);
    r ^= Feistel(l, rk.w[i + 1]);
  }

  // The preoutput is R16 || L16 (the last swap undone).
  l = Rotl(l, 1);
  r = Rotl(r, 1);
  des::FinalPermutation(r, l);
  Store32(out, r);
  Store32(out + 4, l);

  SecureWipe(&rk, sizeof rk);
}

}  // namespace kr460

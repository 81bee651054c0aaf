// The two double-width steps of the bignum arithmetic on 64-bit limbs:
// 64 x 64 -> 128-bit multiplication and 128 / 64-bit division. Where the
// compiler has unsigned __int128 (x86-64, AArch64) they are written with it;
// elsewhere (i686) from 32-bit halves. Defining KR460_BIGNUM_PORTABLE selects
// the portable forms everywhere, so that the tests can run them beside the
// 128-bit ones on the same machine.
//
// Internal to crypto/.
#pragma once
#include <cstdint>

#if defined(__SIZEOF_INT128__) && !defined(KR460_BIGNUM_PORTABLE)
#define KR460_BIGNUM_WIDE128 1
#endif

namespace kr460::bn {

namespace portable {

// hi:lo := a * b; returns lo.
inline uint64_t MulWide(uint64_t a, uint64_t b, uint64_t *hi) {
  const uint64_t a0 = static_cast<uint32_t>(a), a1 = a >> 32;
  const uint64_t b0 = static_cast<uint32_t>(b), b1 = b >> 32;
  const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  // The middle column: three 32-bit values, no overflow.
  const uint64_t mid = (p00 >> 32) + static_cast<uint32_t>(p01) + static_cast<uint32_t>(p10);
  *hi = p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32);
  return (mid << 32) | static_cast<uint32_t>(p00);
}

// (hi:lo) / d for hi < d (so the quotient fits in 64 bits); *rem := the
// remainder. The divisor is normalised and the quotient found one 32-bit
// half at a time, each estimated from the top digits and corrected
// (Warren, Hacker's Delight, 9-3, "divlu").
inline uint64_t DivWide(uint64_t hi, uint64_t lo, uint64_t d, uint64_t *rem) {
  const int s = __builtin_clzll(d);  // d > hi >= 0
  d <<= s;
  const uint64_t top = s ? (hi << s) | (lo >> (64 - s)) : hi;
  lo <<= s;
  const uint64_t d1 = d >> 32, d0 = static_cast<uint32_t>(d);
  const uint64_t l1 = lo >> 32, l0 = static_cast<uint32_t>(lo);

  uint64_t q1 = top / d1, r = top - q1 * d1;
  while ((q1 >> 32) != 0 || q1 * d0 > ((r << 32) | l1)) {
    --q1;
    r += d1;
    if ((r >> 32) != 0) break;
  }
  const uint64_t mid = ((top << 32) | l1) - q1 * d;  // below d: exact modulo 2^64

  uint64_t q0 = mid / d1;
  r = mid - q0 * d1;
  while ((q0 >> 32) != 0 || q0 * d0 > ((r << 32) | l0)) {
    --q0;
    r += d1;
    if ((r >> 32) != 0) break;
  }
  *rem = (((mid << 32) | l0) - q0 * d) >> s;
  return (q1 << 32) | q0;
}

}  // namespace portable

#if defined(KR460_BIGNUM_WIDE128)

inline uint64_t MulWide(uint64_t a, uint64_t b, uint64_t *hi) {
  const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
  *hi = static_cast<uint64_t>(p >> 64);
  return static_cast<uint64_t>(p);
}

inline uint64_t DivWide(uint64_t hi, uint64_t lo, uint64_t d, uint64_t *rem) {
  const unsigned __int128 n = (static_cast<unsigned __int128>(hi) << 64) | lo;
  const uint64_t q = static_cast<uint64_t>(n / d);
  *rem = lo - q * d;  // the remainder is below d: exact modulo 2^64
  return q;
}

#else

using portable::DivWide;
using portable::MulWide;

#endif

}  // namespace kr460::bn

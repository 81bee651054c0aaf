// The portable double-width steps of the bignum arithmetic (the form the
// i686 build runs): known answers at the carry and correction edges, and,
// where the compiler has a 128-bit type, many values against it.
#include <gtest/gtest.h>

#include <random>

#include "crypto/wide.h"

namespace kr460::bn {
namespace {

struct MulCase {
  uint64_t a, b, hi, lo;
};
constexpr MulCase kMulCases[] = {
    {0xFFFFFFFFFFFFFFFFULL, 0xFFFFFFFFFFFFFFFFULL, 0xFFFFFFFFFFFFFFFEULL, 0x0000000000000001ULL},
    {0xFFFFFFFFFFFFFFFFULL, 0x0000000000000001ULL, 0x0000000000000000ULL, 0xFFFFFFFFFFFFFFFFULL},
    {0x8000000000000000ULL, 0x0000000000000002ULL, 0x0000000000000001ULL, 0x0000000000000000ULL},
    {0x00000000FFFFFFFFULL, 0x00000000FFFFFFFFULL, 0x0000000000000000ULL, 0xFFFFFFFE00000001ULL},
    {0x0000000100000000ULL, 0xFFFFFFFF00000000ULL, 0x00000000FFFFFFFFULL, 0x0000000000000000ULL},
    {0x0123456789ABCDEFULL, 0xFEDCBA9876543210ULL, 0x0121FA00AD77D742ULL, 0x2236D88FE5618CF0ULL},
    {0x0000000000000000ULL, 0xFFFFFFFFFFFFFFFFULL, 0x0000000000000000ULL, 0x0000000000000000ULL},
    {0xFFFFFFFF00000001ULL, 0xFFFFFFFF00000001ULL, 0xFFFFFFFE00000002ULL, 0xFFFFFFFE00000001ULL},
};

struct DivCase {
  uint64_t hi, lo, d, q, r;
};
constexpr DivCase kDivCases[] = {
    {0x0000000000000000ULL, 0x0000000000000001ULL, 0x0000000000000001ULL, 0x0000000000000001ULL,
     0x0000000000000000ULL},
    {0x0000000000000000ULL, 0xFFFFFFFFFFFFFFFFULL, 0x0000000000000001ULL, 0xFFFFFFFFFFFFFFFFULL,
     0x0000000000000000ULL},
    {0xFFFFFFFFFFFFFFFEULL, 0xFFFFFFFFFFFFFFFFULL, 0xFFFFFFFFFFFFFFFFULL, 0xFFFFFFFFFFFFFFFFULL,
     0xFFFFFFFFFFFFFFFEULL},
    {0x0000000000000000ULL, 0x0000000000000000ULL, 0xFFFFFFFFFFFFFFFFULL, 0x0000000000000000ULL,
     0x0000000000000000ULL},
    {0x7FFFFFFFFFFFFFFFULL, 0xFFFFFFFFFFFFFFFFULL, 0x8000000000000000ULL, 0xFFFFFFFFFFFFFFFFULL,
     0x7FFFFFFFFFFFFFFFULL},
    {0x0000000000000001ULL, 0x0000000000000000ULL, 0x0000000000000002ULL, 0x8000000000000000ULL,
     0x0000000000000000ULL},
    {0x00000000FFFFFFFFULL, 0xFFFFFFFFFFFFFFFFULL, 0x0000000100000000ULL, 0xFFFFFFFFFFFFFFFFULL,
     0x00000000FFFFFFFFULL},
    {0x000000007FFFFFFFULL, 0x0000000000000000ULL, 0x0000000080000000ULL, 0xFFFFFFFE00000000ULL,
     0x0000000000000000ULL},
    {0x8000000000000000ULL, 0x0000000000000000ULL, 0x8000000000000001ULL, 0xFFFFFFFFFFFFFFFEULL,
     0x0000000000000002ULL},
    {0x0000000123456789ULL, 0xABCDEF0123456789ULL, 0x000000123456789AULL, 0x1000000000A5FFF1ULL,
     0x00000000007A788FULL},
    {0xFFFFFFFEFFFFFFFFULL, 0xFFFFFFFFFFFFFFFFULL, 0xFFFFFFFF00000000ULL, 0xFFFFFFFFFFFFFFFFULL,
     0xFFFFFFFEFFFFFFFFULL},
    {0x7FFFFFFF00000000ULL, 0x0000000100000000ULL, 0x800000000000FFFFULL, 0xFFFFFFFDFFFE0002ULL,
     0x00020000FFFC0002ULL},
    {0x0000000000000002ULL, 0x0000000000000003ULL, 0x0000000000000003ULL, 0xAAAAAAAAAAAAAAABULL,
     0x0000000000000002ULL},
    {0x000000000000FFFFULL, 0xFFFFFFFFFFFFFFFFULL, 0x0000000000010000ULL, 0xFFFFFFFFFFFFFFFFULL,
     0x000000000000FFFFULL},
};

TEST(WideArithmetic, PortableFormsGiveKnownAnswers) {
  for (const MulCase &c : kMulCases) {
    uint64_t hi = 0;
    EXPECT_EQ(portable::MulWide(c.a, c.b, &hi), c.lo) << std::hex << c.a << " * " << c.b;
    EXPECT_EQ(hi, c.hi) << std::hex << c.a << " * " << c.b;
  }
  for (const DivCase &c : kDivCases) {
    uint64_t r = 0;
    EXPECT_EQ(portable::DivWide(c.hi, c.lo, c.d, &r), c.q)
        << std::hex << c.hi << ":" << c.lo << " / " << c.d;
    EXPECT_EQ(r, c.r) << std::hex << c.hi << ":" << c.lo << " % " << c.d;
  }
}

#if defined(__SIZEOF_INT128__)
// Limbs made of all-ones, zero, top-bit and random 32-bit halves, where the
// quotient estimates need their corrections.
uint64_t EdgyLimb(std::mt19937_64 &rng) {
  uint64_t v = 0;
  for (int half = 0; half < 2; ++half) {
    const uint64_t pick = rng() % 5;
    const uint64_t h = pick == 0   ? 0
                       : pick == 1 ? 0xFFFFFFFF
                       : pick == 2 ? 0x80000000
                                   : rng() >> 32;
    v = (v << 32) | h;
  }
  return v;
}

TEST(WideArithmetic, PortableFormsMatchTheCompilers128BitType) {
  using U128 = unsigned __int128;
  std::mt19937_64 rng(460);
  for (int i = 0; i < 200000; ++i) {
    const uint64_t a = EdgyLimb(rng), b = EdgyLimb(rng);
    uint64_t hi = 0;
    const uint64_t lo = portable::MulWide(a, b, &hi);
    const U128 p = static_cast<U128>(a) * b;
    ASSERT_EQ(lo, static_cast<uint64_t>(p)) << std::hex << a << " * " << b;
    ASSERT_EQ(hi, static_cast<uint64_t>(p >> 64)) << std::hex << a << " * " << b;

    uint64_t d = EdgyLimb(rng);
    if (d == 0) d = 1;
    const uint64_t top = rng() % 4 == 0 ? d - 1 : EdgyLimb(rng) % d;
    const uint64_t low = EdgyLimb(rng);
    const U128 n = (static_cast<U128>(top) << 64) | low;
    uint64_t r = 0;
    const uint64_t q = portable::DivWide(top, low, d, &r);
    ASSERT_EQ(q, static_cast<uint64_t>(n / d)) << std::hex << top << ":" << low << " / " << d;
    ASSERT_EQ(r, static_cast<uint64_t>(n % d)) << std::hex << top << ":" << low << " % " << d;
  }
}
#endif

}  // namespace
}  // namespace kr460::bn

#include "crypto/bignum.h"

#include <cstring>
#include <utility>

#include "crypto/wide.h"

namespace kr460::bn {
namespace {

inline int LeadingZeros(Limb v) { return __builtin_clzll(v); }

// a >= b over n limbs.
inline bool GreaterOrEqual(const Limb *a, const Limb *b, int n) {
  for (int i = n - 1; i >= 0; --i)
    if (a[i] != b[i]) return a[i] > b[i];
  return true;
}

// a -= b over n limbs; returns the borrow out.
inline Limb Subtract(Limb *a, const Limb *b, int n) {
  Limb borrow = 0;
  for (int i = 0; i < n; ++i) {
    const Limb ai = a[i];
    const Limb d = ai - b[i];
    const Limb borrow1 = d > ai;
    a[i] = d - borrow;
    borrow = borrow1 | (a[i] > d);
  }
  return borrow;
}

// *acc += v; returns the carry out.
inline Limb AddTo(Limb *acc, Limb v) {
  *acc += v;
  return *acc < v;
}

}  // namespace

void Reduce(Limb *r, const Limb *a, int alen, const Limb *n, int nlen) {
  if (alen < nlen) {
    std::memcpy(r, a, sizeof(Limb) * static_cast<unsigned>(alen));
    std::memset(r + alen, 0, sizeof(Limb) * static_cast<unsigned>(nlen - alen));
    return;
  }
  if (nlen == 1) {
    Limb rem = 0;
    for (int i = alen - 1; i >= 0; --i) DivWide(rem, a[i], n[0], &rem);
    r[0] = rem;
    return;
  }

  // Normalise: shift both so that the divisor's top limb has its top bit set;
  // the quotient is unchanged and the remainder comes out shifted.
  const int s = LeadingZeros(n[nlen - 1]);
  Limb vn[kMaxLimbs];
  Limb un[2 * kMaxLimbs + 1];
  for (int i = nlen - 1; i > 0; --i) vn[i] = s ? (n[i] << s) | (n[i - 1] >> (64 - s)) : n[i];
  vn[0] = n[0] << s;
  un[alen] = s ? a[alen - 1] >> (64 - s) : 0;
  for (int i = alen - 1; i > 0; --i) un[i] = s ? (a[i] << s) | (a[i - 1] >> (64 - s)) : a[i];
  un[0] = a[0] << s;

  const Limb vtop = vn[nlen - 1];
  const Limb vnext = vn[nlen - 2];
  for (int j = alen - nlen; j >= 0; --j) {
    // Estimate the quotient limb from the top two limbs, then correct it with
    // the third so that it is at most one too large. The top limb is at most
    // vtop; where it equals vtop the estimate is the largest limb.
    const Limb u2 = un[j + nlen], u1 = un[j + nlen - 1], u0 = un[j + nlen - 2];
    Limb q, rhat;
    bool rhat_fits = true;  // rhat below 2^64: the correction test still applies
    if (u2 >= vtop) {
      q = ~Limb{0};
      rhat = u1 + vtop;  // (u2:u1) - q vtop, with u2 = vtop
      rhat_fits = rhat >= u1;
    } else {
      q = DivWide(u2, u1, vtop, &rhat);
    }
    while (rhat_fits) {
      Limb phi;
      const Limb plo = MulWide(q, vnext, &phi);  // is q vnext > (rhat:u0)?
      if (phi < rhat || (phi == rhat && plo <= u0)) break;
      --q;
      rhat += vtop;
      rhat_fits = rhat >= vtop;
    }

    // un[j .. j+nlen] -= q * vn.
    Limb carry = 0, borrow = 0;
    for (int i = 0; i < nlen; ++i) {
      Limb phi;
      Limb plo = MulWide(q, vn[i], &phi);
      phi += AddTo(&plo, carry);
      carry = phi;
      const Limb u = un[i + j];
      const Limb d = u - plo;
      const Limb b1 = d > u;
      un[i + j] = d - borrow;
      borrow = b1 | (un[i + j] > d);
    }
    const Limb u = un[j + nlen];
    const Limb d = u - carry;
    const Limb b1 = d > u;
    un[j + nlen] = d - borrow;
    borrow = b1 | (un[j + nlen] > d);

    // The estimate was one too large: add the divisor back once.
    if (borrow) {
      Limb c = 0;
      for (int i = 0; i < nlen; ++i) {
        const Limb c1 = AddTo(&un[i + j], vn[i]);
        c = c1 | AddTo(&un[i + j], c);
      }
      un[j + nlen] += c;
    }
  }

  // Undo the normalisation on the remainder.
  for (int i = 0; i < nlen - 1; ++i) r[i] = s ? (un[i] >> s) | (un[i + 1] << (64 - s)) : un[i];
  r[nlen - 1] = un[nlen - 1] >> s;
}

void ModMul(Limb *r, const Limb *a, const Limb *b, const Limb *n, int nlen) {
  Limb p[2 * kMaxLimbs] = {};
  for (int i = 0; i < nlen; ++i) {
    Limb carry = 0;
    for (int j = 0; j < nlen; ++j) {
      Limb hi;
      Limb lo = MulWide(a[j], b[i], &hi);
      hi += AddTo(&lo, p[i + j]);  // a b + p + carry < 2^128: no carry out of hi
      hi += AddTo(&lo, carry);
      p[i + j] = lo;
      carry = hi;
    }
    p[i + nlen] = carry;
  }
  Reduce(r, p, 2 * nlen, n, nlen);
}

Limb MontgomeryInverse(Limb n0) {
  // Newton's iteration x := x (2 - n0 x) doubles the correct low bits; n0 is
  // its own inverse modulo 8, so five steps reach 96 >= 64 bits.
  Limb x = n0;
  for (int i = 0; i < 5; ++i) x *= 2 - n0 * x;
  return ~x + 1;
}

namespace {

// On x86-64 (g++, clang) the accumulator steps below are written out in
// the instructions that do them: compilers make a poor carry chain of the
// 128-bit form.
#if defined(KR460_BIGNUM_WIDE128) && defined(__x86_64__) && \
    (defined(__GNUC__) || defined(__clang__))
#define KR460_BIGNUM_X86_64_ASM 1
#endif

// (c2:c1:c0) += a * b, the step of product scanning.
inline void MulAdd(Limb &c0, Limb &c1, Limb &c2, Limb a, Limb b) {
#if defined(KR460_BIGNUM_X86_64_ASM)
  __asm__(
      "mulq %[b]\n\t"
      "addq %%rax, %[c0]\n\t"
      "adcq %%rdx, %[c1]\n\t"
      "adcq $0, %[c2]"
      : [c0] "+r"(c0), [c1] "+r"(c1), [c2] "+r"(c2), "+a"(a)
      : [b] "rm"(b)
      : "rdx", "cc");
#else
  Limb hi;
  const Limb lo = MulWide(a, b, &hi);
  hi += AddTo(&c0, lo);  // the high limb of a product is below 2^64 - 1
  c2 += AddTo(&c1, hi);
#endif
}

// (c2:c1:c0) += (d2:d1:d0).
inline void AddAcc(Limb &c0, Limb &c1, Limb &c2, Limb d0, Limb d1, Limb d2) {
#if defined(KR460_BIGNUM_X86_64_ASM)
  __asm__(
      "addq %[d0], %[c0]\n\t"
      "adcq %[d1], %[c1]\n\t"
      "adcq %[d2], %[c2]"
      : [c0] "+r"(c0), [c1] "+r"(c1), [c2] "+r"(c2)
      : [d0] "r"(d0), [d1] "r"(d1), [d2] "r"(d2)
      : "cc");
#else
  const Limb k0 = AddTo(&c0, d0);
  const Limb k1 = AddTo(&c1, d1);
  c2 += d2 + (k1 | AddTo(&c1, k0));
#endif
}

// Montgomery multiplication by product scanning with the reduction folded in
// (Koc, Acar and Kaliski's "finely integrated product scanning"): column i of
// a b + m n is summed in a three-limb accumulator, and while i < nlen the
// multiplier m[i] is chosen so that the column's low limb becomes zero.
// Written over a compile-time loop helper, so that each width is one fully
// unrolled instance.

#if defined(__GNUC__) || defined(__clang__)
#define KR460_ALWAYS_INLINE __attribute__((always_inline))
#else
#define KR460_ALWAYS_INLINE
#endif

// Calls f(integral_constant<int, I>) for I = Lo .. Hi-1, unrolled.
template <int Lo, int Hi, typename F>
KR460_ALWAYS_INLINE inline void Unrolled(F &&f) {
  if constexpr (Lo < Hi) {
    f(std::integral_constant<int, Lo>{});
    Unrolled<Lo + 1, Hi>(f);
  }
}

// The accumulator shifts down by one limb after each column.
inline void NextColumn(Limb &c0, Limb &c1, Limb &c2) {
  c0 = c1;
  c1 = c2;
  c2 = 0;
}

// (carry : out) is below 2n; brings it below n and stores it.
inline void FinishMont(Limb *r, Limb *out, Limb carry, const Limb *n, int nlen) {
  if (carry != 0 || GreaterOrEqual(out, n, nlen)) Subtract(out, n, nlen);
  std::memcpy(r, out, sizeof(Limb) * static_cast<unsigned>(nlen));
}

template <int N>
void MontMulFixed(Limb *r, const Limb *a, const Limb *b, const Limb *n, Limb n_inv) {
  Limb m[N], out[N];
  Limb c0 = 0, c1 = 0, c2 = 0;
  Unrolled<0, N>([&](auto I) KR460_ALWAYS_INLINE {
    constexpr int i = I;
    Unrolled<0, i>([&](auto J) KR460_ALWAYS_INLINE {
      constexpr int j = J;
      MulAdd(c0, c1, c2, a[j], b[i - j]);
      MulAdd(c0, c1, c2, m[j], n[i - j]);
    });
    MulAdd(c0, c1, c2, a[i], b[0]);
    m[i] = c0 * n_inv;
    MulAdd(c0, c1, c2, m[i], n[0]);
    NextColumn(c0, c1, c2);
  });
  Unrolled<N, 2 * N - 1>([&](auto I) KR460_ALWAYS_INLINE {
    constexpr int i = I;
    Unrolled<i - N + 1, N>([&](auto J) KR460_ALWAYS_INLINE {
      constexpr int j = J;
      MulAdd(c0, c1, c2, a[j], b[i - j]);
      MulAdd(c0, c1, c2, m[j], n[i - j]);
    });
    out[i - N] = c0;
    NextColumn(c0, c1, c2);
  });
  out[N - 1] = c0;
  FinishMont(r, out, c1, n, N);
}

// The same for a * a: each cross product a[j] a[i-j] (j < i-j) of a column
// is summed once in a second accumulator and added in twice.
template <int N>
void MontSqrFixed(Limb *r, const Limb *a, const Limb *n, Limb n_inv) {
  Limb m[N], out[N];
  Limb c0 = 0, c1 = 0, c2 = 0;
  auto square_terms = [&](auto I) KR460_ALWAYS_INLINE {
    constexpr int i = I;
    constexpr int lo = i < N ? 0 : i - N + 1;
    Limb d0 = 0, d1 = 0, d2 = 0;
    Unrolled<lo, (i + 1) / 2>([&](auto J) KR460_ALWAYS_INLINE {
      constexpr int j = J;
      MulAdd(d0, d1, d2, a[j], a[i - j]);
    });
    AddAcc(c0, c1, c2, d0, d1, d2);
    AddAcc(c0, c1, c2, d0, d1, d2);
    if constexpr (i % 2 == 0) MulAdd(c0, c1, c2, a[i / 2], a[i / 2]);
  };
  Unrolled<0, N>([&](auto I) KR460_ALWAYS_INLINE {
    constexpr int i = I;
    square_terms(I);
    Unrolled<0, i>([&](auto J) KR460_ALWAYS_INLINE {
      constexpr int j = J;
      MulAdd(c0, c1, c2, m[j], n[i - j]);
    });
    m[i] = c0 * n_inv;
    MulAdd(c0, c1, c2, m[i], n[0]);
    NextColumn(c0, c1, c2);
  });
  Unrolled<N, 2 * N - 1>([&](auto I) KR460_ALWAYS_INLINE {
    constexpr int i = I;
    square_terms(I);
    Unrolled<i - N + 1, N>([&](auto J) KR460_ALWAYS_INLINE {
      constexpr int j = J;
      MulAdd(c0, c1, c2, m[j], n[i - j]);
    });
    out[i - N] = c0;
    NextColumn(c0, c1, c2);
  });
  out[N - 1] = c0;
  FinishMont(r, out, c1, n, N);
}

}  // namespace

int MontWidth(int nlen) { return nlen <= 4 ? 4 : nlen <= 8 ? 8 : kMaxLimbs; }

void MontMul(Limb *r, const Limb *a, const Limb *b, const Limb *n, Limb n_inv, int width) {
  switch (width) {
    case 4:
      return MontMulFixed<4>(r, a, b, n, n_inv);
    case 8:
      return MontMulFixed<8>(r, a, b, n, n_inv);  // 512 bits, the family key
    default:
      return MontMulFixed<kMaxLimbs>(r, a, b, n, n_inv);
  }
}

void MontSqr(Limb *r, const Limb *a, const Limb *n, Limb n_inv, int width) {
  switch (width) {
    case 4:
      return MontSqrFixed<4>(r, a, n, n_inv);
    case 8:
      return MontSqrFixed<8>(r, a, n, n_inv);
    default:
      return MontSqrFixed<kMaxLimbs>(r, a, n, n_inv);
  }
}

void MontReduce(Limb *r, const Limb *a, const Limb *n, Limb n_inv, int width) {
  Limb one[kMaxLimbs] = {1};
  MontMul(r, a, one, n, n_inv, width);
}

}  // namespace kr460::bn

#include "crypto/bignum.h"

#include <cstring>

namespace kr460::bn {
namespace {

// 128-bit intermediate products; g++ and clang provide the type.
using Wide = unsigned __int128;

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

}  // namespace

int SignificantLimbs(const Limb *a, int len) {
  while (len > 0 && a[len - 1] == 0) --len;
  return len;
}

void Reduce(Limb *r, const Limb *a, int alen, const Limb *n, int nlen) {
  if (alen < nlen) {
    std::memcpy(r, a, sizeof(Limb) * static_cast<unsigned>(alen));
    std::memset(r + alen, 0, sizeof(Limb) * static_cast<unsigned>(nlen - alen));
    return;
  }
  if (nlen == 1) {
    Wide rem = 0;
    for (int i = alen - 1; i >= 0; --i) rem = ((rem << 64) | a[i]) % n[0];
    r[0] = static_cast<Limb>(rem);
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
    // Estimate the quotient limb from the top two limbs, then correct it so
    // that it is at most one too large.
    const Wide top = (static_cast<Wide>(un[j + nlen]) << 64) | un[j + nlen - 1];
    Wide qhat = top / vtop;
    Wide rhat = top - qhat * vtop;
    while ((qhat >> 64) != 0 ||
           qhat * vnext > ((rhat << 64) | un[j + nlen - 2])) {
      --qhat;
      rhat += vtop;
      if ((rhat >> 64) != 0) break;
    }

    // un[j .. j+nlen] -= qhat * vn.
    const Limb q = static_cast<Limb>(qhat);
    Limb carry = 0, borrow = 0;
    for (int i = 0; i < nlen; ++i) {
      const Wide p = static_cast<Wide>(q) * vn[i] + carry;
      carry = static_cast<Limb>(p >> 64);
      const Limb plo = static_cast<Limb>(p);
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
        const Wide t = static_cast<Wide>(un[i + j]) + vn[i] + c;
        un[i + j] = static_cast<Limb>(t);
        c = static_cast<Limb>(t >> 64);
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
      const Wide t = static_cast<Wide>(a[j]) * b[i] + p[i + j] + carry;
      p[i + j] = static_cast<Limb>(t);
      carry = static_cast<Limb>(t >> 64);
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

void MontMul(Limb *r, const Limb *a, const Limb *b, const Limb *n, Limb n_inv, int nlen) {
  Limb t[kMaxLimbs + 2] = {};
  for (int i = 0; i < nlen; ++i) {
    // t += a * b[i]
    Limb carry = 0;
    for (int j = 0; j < nlen; ++j) {
      const Wide p = static_cast<Wide>(a[j]) * b[i] + t[j] + carry;
      t[j] = static_cast<Limb>(p);
      carry = static_cast<Limb>(p >> 64);
    }
    Wide s = static_cast<Wide>(t[nlen]) + carry;
    t[nlen] = static_cast<Limb>(s);
    t[nlen + 1] = static_cast<Limb>(s >> 64);

    // t := (t + m n) / 2^64 with m chosen so that the low limb vanishes.
    const Limb m = t[0] * n_inv;
    Wide p = static_cast<Wide>(m) * n[0] + t[0];
    carry = static_cast<Limb>(p >> 64);
    for (int j = 1; j < nlen; ++j) {
      p = static_cast<Wide>(m) * n[j] + t[j] + carry;
      t[j - 1] = static_cast<Limb>(p);
      carry = static_cast<Limb>(p >> 64);
    }
    s = static_cast<Wide>(t[nlen]) + carry;
    t[nlen - 1] = static_cast<Limb>(s);
    t[nlen] = t[nlen + 1] + static_cast<Limb>(s >> 64);
  }
  // t < 2n here: one conditional subtraction brings it below n.
  if (t[nlen] != 0 || GreaterOrEqual(t, n, nlen)) Subtract(t, n, nlen);
  std::memcpy(r, t, sizeof(Limb) * static_cast<unsigned>(nlen));
}

}  // namespace kr460::bn

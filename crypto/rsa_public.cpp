// The raw RSA public operation: out := in^e mod n, no padding.
//
// The record and the input are read as 32-bit digits (the record's own
// convention, which decides how much of the input counts); the arithmetic
// runs on 64-bit limbs. Odd moduli (every RSA key) use Montgomery
// multiplication; an even modulus falls back to multiplication with long
// division.
#include "crypto/rsa_public.h"

#include <cstring>

#include "crypto/bignum.h"
#include "crypto/wipe.h"

namespace kr460 {
namespace {

using bn::kMaxLimbs;
using bn::Limb;

constexpr int kMaxDigits = 33;  // 32-bit digits taken from the input
constexpr uint32_t kMaxInputBytes = 4 * kMaxDigits;
constexpr int kFieldBytes = 128;  // modulus and exponent fields

// Reads a big-endian byte string into 32-bit digits, least significant
// first: groups of four from the end, the last byte of each least
// significant, at most `max_digits` of them; the rest are zero.
void ReadDigits(uint32_t *digits, int max_digits, const uint8_t *bytes, uint32_t len) {
  const uint8_t *p = bytes + len;  // one past the byte that ends digit 0
  for (int d = 0; d < max_digits; ++d) {
    uint32_t v = 0;
    if (p - bytes >= 4) {
      p -= 4;
      v = (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
          (static_cast<uint32_t>(p[2]) << 8) | p[3];
    } else {
      for (int shift = 0; p > bytes; shift += 8) v |= static_cast<uint32_t>(*--p) << shift;
    }
    digits[d] = v;
  }
}

int SignificantDigits(const uint32_t *digits, int len) {
  while (len > 0 && digits[len - 1] == 0) --len;
  return len;
}

// m >= n over digits k-1 .. 0.
bool NotBelow(const uint32_t *m, const uint32_t *n, int k) {
  for (int i = k - 1; i >= 0; --i)
    if (m[i] != n[i]) return m[i] > n[i];
  return true;
}

// Pairs of 32-bit digits into limbs; `limbs` limbs are written.
void ToLimbs(Limb *out, const uint32_t *digits, int digit_count, int limbs) {
  for (int i = 0; i < limbs; ++i) {
    const Limb lo = 2 * i < digit_count ? digits[2 * i] : 0;
    const Limb hi = 2 * i + 1 < digit_count ? digits[2 * i + 1] : 0;
    out[i] = lo | (hi << 32);
  }
}

bool ExponentBit(const uint32_t *e, int bit) { return (e[bit / 32] >> (bit % 32)) & 1u; }

// c := m^e mod n for odd n, left to right, one exponent bit at a time, in
// Montgomery form (x R mod n). m and n have nl limbs; c gets nl limbs.
void PowOdd(Limb *c, const Limb *m, const uint32_t *e, int ebits, const Limb *n, int nl) {
  const int w = bn::MontWidth(nl);
  const std::size_t size = sizeof(Limb) * static_cast<unsigned>(w);
  Limb np[kMaxLimbs];
  for (int i = 0; i < w; ++i) np[i] = i < nl ? n[i] : 0;
  const Limb n_inv = bn::MontgomeryInverse(n[0]);

  // m R mod n, by one long division of m shifted up by w limbs.
  Limb shifted[2 * kMaxLimbs];
  for (int i = 0; i < w; ++i) {
    shifted[i] = 0;
    shifted[w + i] = i < nl ? m[i] : 0;
  }
  Limb base[kMaxLimbs];
  bn::Reduce(base, shifted, 2 * w, n, nl);
  for (int i = nl; i < w; ++i) base[i] = 0;

  Limb acc[kMaxLimbs];
  std::memcpy(acc, base, size);
  for (int bit = ebits - 2; bit >= 0; --bit) {
    bn::MontSqr(acc, acc, np, n_inv, w);
    if (ExponentBit(e, bit)) bn::MontMul(acc, acc, base, np, n_inv, w);
  }
  Limb out[kMaxLimbs];
  bn::MontReduce(out, acc, np, n_inv, w);
  std::memcpy(c, out, sizeof(Limb) * static_cast<unsigned>(nl));  // the rest is zero

  SecureWipe(shifted, 2 * size);
  SecureWipe(base, size);
  SecureWipe(acc, size);
  SecureWipe(out, size);
}

// The same for any modulus, with a full reduction after each product.
void PowAny(Limb *c, const Limb *m, const uint32_t *e, int ebits, const Limb *n, int nl) {
  Limb acc[kMaxLimbs];
  std::memcpy(acc, m, sizeof(Limb) * static_cast<unsigned>(nl));
  for (int bit = ebits - 2; bit >= 0; --bit) {
    bn::ModMul(acc, acc, acc, n, nl);
    if (ExponentBit(e, bit)) bn::ModMul(acc, acc, m, n, nl);
  }
  std::memcpy(c, acc, sizeof(Limb) * static_cast<unsigned>(nl));
  SecureWipe(acc, sizeof(Limb) * static_cast<unsigned>(nl));
}

}  // namespace

uint32_t RsaPublicOperation(uint8_t *out, uint32_t *out_len, const uint8_t *in, uint32_t in_len,
                            const RsaPublicKeyRecord *key) {
  // Only the last 132 bytes of the input can be taken in.
  const uint32_t take = in_len < kMaxInputBytes ? in_len : kMaxInputBytes;
  uint32_t m32[kMaxDigits];
  ReadDigits(m32, kMaxDigits, in + (in_len - take), take);

  uint32_t n32[kMaxDigits], e32[kMaxDigits];
  ReadDigits(n32, kMaxDigits, key->modulus, kFieldBytes);
  ReadDigits(e32, kMaxDigits, key->exponent, kFieldBytes);
  const int k = SignificantDigits(n32, kMaxDigits);
  const int ke = SignificantDigits(e32, kMaxDigits);

  // Input digits above the modulus's top digit play no part; the input must
  // be below the modulus (a zero modulus admits nothing).
  if (k == 0 || NotBelow(m32, n32, k)) {
    SecureWipe(m32, sizeof m32);
    return kRsaInputOutOfRange;
  }

  const int nl = (k + 1) / 2;
  Limb m[kMaxLimbs], n[kMaxLimbs], c[kMaxLimbs];
  ToLimbs(m, m32, k, nl);
  ToLimbs(n, n32, k, nl);
  const int ebits = ke == 0 ? 0 : 32 * ke - __builtin_clz(e32[ke - 1]);

  if (ebits == 0) {
    // e = 0: the result is 1 mod n (0 for n = 1).
    const Limb one[1] = {1};
    bn::Reduce(c, one, 1, n, nl);
  } else if (n[0] & 1) {
    PowOdd(c, m, e32, ebits, n, nl);
  } else {
    PowAny(c, m, e32, ebits, n, nl);
  }

  // (bits + 7) / 8 bytes, big-endian: the result's bytes from the least
  // significant, written from the end of the buffer forwards, cut at the
  // front; zeros before the highest byte written.
  const uint32_t len = static_cast<uint32_t>((uint64_t{key->bits} + 7) / 8);
  const uint32_t result_bytes = 8u * static_cast<uint32_t>(nl);
  uint32_t i = 0;
  for (; i + 8 <= len && i < result_bytes; i += 8) {
    const Limb v = c[i / 8];
    uint8_t *p = out + (len - i - 8);
    for (int b = 0; b < 8; ++b) p[b] = static_cast<uint8_t>(v >> (56 - 8 * b));
  }
  for (; i < len; ++i) {
    out[len - 1 - i] =
        i < result_bytes ? static_cast<uint8_t>(c[i / 8] >> (8 * (i % 8))) : uint8_t{0};
  }
  *out_len = len;

  SecureWipe(m32, sizeof m32);
  SecureWipe(m, sizeof(Limb) * static_cast<unsigned>(nl));
  SecureWipe(c, sizeof(Limb) * static_cast<unsigned>(nl));
  return 0;
}

}  // namespace kr460

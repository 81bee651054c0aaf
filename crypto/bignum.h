// Fixed-size unsigned multi-precision arithmetic for the RSA public
// operation: 64-bit limbs, least significant first, at most kMaxLimbs limbs
// (1024 bits). No allocation; callers own every array.
//
// Internal to crypto/.
#pragma once
#include <cstdint>

namespace kr460::bn {

using Limb = uint64_t;
inline constexpr int kMaxLimbs = 16;

// r := a mod n, where a has `alen` limbs (alen <= 2 * kMaxLimbs) and n has
// exactly `nlen` significant limbs (n[nlen - 1] != 0). Long division with a
// normalised divisor (Knuth, TAOCP vol. 2, 4.3.1, Algorithm D). r gets nlen
// limbs and may not overlap a.
void Reduce(Limb *r, const Limb *a, int alen, const Limb *n, int nlen);

// r := a * b mod n by a full product and Reduce; any n with nlen limbs.
void ModMul(Limb *r, const Limb *a, const Limb *b, const Limb *n, int nlen);

// -n^-1 mod 2^64 for odd n0.
Limb MontgomeryInverse(Limb n0);

// Montgomery arithmetic modulo an odd n, on `width` limbs, R = 2^(64 width).
// The kernels come in a few fixed widths: MontWidth(nlen) gives the one for a
// modulus of nlen significant limbs, and n and the operands are zero-padded
// to it (a larger R works for any odd n below it). Inputs are below n, so are
// the results; r may alias the inputs.
int MontWidth(int nlen);
// r := a * b / R mod n.
void MontMul(Limb *r, const Limb *a, const Limb *b, const Limb *n, Limb n_inv, int width);
// r := a * a / R mod n (the product's symmetric terms computed once).
void MontSqr(Limb *r, const Limb *a, const Limb *n, Limb n_inv, int width);
// r := a / R mod n: out of Montgomery form.
void MontReduce(Limb *r, const Limb *a, const Limb *n, Limb n_inv, int width);

}  // namespace kr460::bn

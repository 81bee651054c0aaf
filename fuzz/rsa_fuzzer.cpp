// RsaPublicOperation against OpenSSL's BN_mod_exp on any key record and any
// input: the same refusals and the same result bytes.
//
// Input: [0..1] bits - 1 (mod 1024), [2] modulus length, [3] exponent length
// (each mod 129, right-aligned in their fields), the modulus, the exponent,
// then the input.
#include <openssl/bn.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "crypto/rsa_public.h"

namespace {

struct BnFree {
  void operator()(BIGNUM *b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn FromBytes(const uint8_t *p, size_t n) { return Bn(BN_bin2bn(p, static_cast<int>(n), nullptr)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4) return 0;
  kr460::RsaPublicKeyRecord key{};
  key.bits = 1u + static_cast<uint32_t>((data[0] << 8 | data[1]) % 1024);
  const size_t ml = std::min<size_t>(data[2] % 129, size - 4);
  const size_t el = std::min<size_t>(data[3] % 129, size - 4 - ml);
  const uint8_t *p = data + 4;
  std::memcpy(key.modulus + 128 - ml, p, ml);
  std::memcpy(key.exponent + 128 - el, p + ml, el);
  const uint8_t *in = p + ml + el;
  const uint32_t in_len = static_cast<uint32_t>(size - 4 - ml - el);

  // The reference: only the last 132 input bytes are taken, and of them only
  // as many 32-bit digits as the modulus has.
  Bn n = FromBytes(key.modulus, 128);
  Bn e = FromBytes(key.exponent, 128);
  const uint32_t take = std::min<uint32_t>(in_len, 132);
  Bn m = FromBytes(in + in_len - take, take);
  const int digits = (BN_num_bits(n.get()) + 31) / 32;
  BN_mask_bits(m.get(), 32 * digits);
  const bool refused = BN_is_zero(n.get()) || BN_cmp(m.get(), n.get()) >= 0;

  const uint32_t len = (key.bits + 7) / 8;
  auto out = std::make_unique<uint8_t[]>(len);
  std::memset(out.get(), 0xA5, len);
  uint32_t out_len = 0xDEAD;
  const uint32_t rc = kr460::RsaPublicOperation(out.get(), &out_len, in, in_len, &key);
  if (refused) {
    if (rc != kr460::kRsaInputOutOfRange || out_len != 0xDEAD || out[0] != 0xA5) std::abort();
    return 0;
  }
  if (rc != 0 || out_len != len) std::abort();

  BN_CTX *ctx = BN_CTX_new();
  Bn r(BN_new());
  if (!BN_mod_exp(r.get(), m.get(), e.get(), n.get(), ctx)) std::abort();
  BN_CTX_free(ctx);
  // (bits + 7) / 8 bytes: the result cut at the front or padded with zeros.
  BN_mask_bits(r.get(), static_cast<int>(8 * len));
  std::vector<uint8_t> want(len);
  if (BN_bn2binpad(r.get(), want.data(), static_cast<int>(len)) < 0) std::abort();
  if (std::memcmp(want.data(), out.get(), len) != 0) std::abort();
  return 0;
}

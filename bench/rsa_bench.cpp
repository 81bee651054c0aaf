// The RSA public operation on the built-in 512-bit family key beside OpenSSL's
// RSA_public_encrypt without padding on the same key and input.
#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/rsa.h>

#include <cstring>

#include "crypto/family_key.h"
#include "crypto/rsa_public.h"

namespace kr460::bench {
namespace {

constexpr int kBytes = 64;

// A fixed input below the modulus: the modulus with its top byte halved.
struct RsaInput {
  uint8_t bytes[kBytes];
  RsaInput() {
    std::memcpy(bytes, kDefaultFamilyPublicKey.modulus + 128 - kBytes, kBytes);
    bytes[0] = static_cast<uint8_t>(bytes[0] / 2);
    for (int i = 1; i < kBytes; ++i) bytes[i] = static_cast<uint8_t>(bytes[i] ^ (i * 37));
  }
};

void RsaOurs(benchmark::State &state) {
  const RsaInput input;
  uint8_t out[kBytes];
  uint32_t out_len = 0;
  for (auto _ : state) {
    uint32_t rc = RsaPublicOperation(out, &out_len, input.bytes, kBytes, &kDefaultFamilyPublicKey);
    benchmark::DoNotOptimize(rc);
    benchmark::DoNotOptimize(out);
  }
}

void RsaOpenssl(benchmark::State &state) {
  const RsaInput input;
  RSA *rsa = RSA_new();
  BIGNUM *n = BN_bin2bn(kDefaultFamilyPublicKey.modulus + 128 - kBytes, kBytes, nullptr);
  BIGNUM *e = BN_bin2bn(kDefaultFamilyPublicKey.exponent, 128, nullptr);
  if (rsa == nullptr || n == nullptr || e == nullptr || RSA_set0_key(rsa, n, e, nullptr) != 1) {
    state.SkipWithError("cannot build the OpenSSL key");
    return;
  }
  uint8_t out[kBytes];
  for (auto _ : state) {
    int len = RSA_public_encrypt(kBytes, input.bytes, out, rsa, RSA_NO_PADDING);
    benchmark::DoNotOptimize(len);
    benchmark::DoNotOptimize(out);
  }
  RSA_free(rsa);
}

BENCHMARK(RsaOurs)->Name("RsaPublic512/kr460");
BENCHMARK(RsaOpenssl)->Name("RsaPublic512/openssl");

}  // namespace
}  // namespace kr460::bench

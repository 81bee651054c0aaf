// Base64 of 128 bytes (the size the controls encode) beside EVP_EncodeBlock.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include "bench/inputs.h"
#include "crypto/base64.h"

namespace kr460::bench {
namespace {

constexpr int kBytes = 128;

void Base64Ours(benchmark::State &state) {
  const uint8_t *data = InputBodies();
  for (auto _ : state) {
    // Built inside the loop, so the encoder's construction is timed along with the encoding and
    // the returned string.
    const Base64 encoder;
    std::string text = encoder.Encode(data, kBytes);
    benchmark::DoNotOptimize(text);
  }
}

void Base64Openssl(benchmark::State &state) {
  const uint8_t *data = InputBodies();
  // For 128 bytes this is 4 * 130 / 3 + 1 = 174. The encoding takes 43 groups of 4, 172
  // characters, and EVP_EncodeBlock adds a terminating NUL.
  unsigned char text[4 * (kBytes + 2) / 3 + 1];
  for (auto _ : state) {
    int len = EVP_EncodeBlock(text, data, kBytes);
    benchmark::DoNotOptimize(len);
    benchmark::DoNotOptimize(text);
  }
}

BENCHMARK(Base64Ours)->Name("Base64Encode128/kr460");
BENCHMARK(Base64Openssl)->Name("Base64Encode128/openssl");

}  // namespace
}  // namespace kr460::bench

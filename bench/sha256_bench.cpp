// SHA-256 of 1 KiB beside OpenSSL's one-shot SHA256 (which uses the CPU's
// SHA instructions where there are any; ours is portable code).
#include <benchmark/benchmark.h>
#include <openssl/sha.h>

#include "bench/inputs.h"
#include "crypto/sha256.h"

namespace kr460::bench {
namespace {

constexpr std::size_t kBytes = 1024;

void Sha256Ours(benchmark::State &state) {
  const uint8_t *data = InputBodies();
  uint8_t digest[kSha256Size];
  for (auto _ : state) {
    Sha256(data, kBytes, digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}

void Sha256Openssl(benchmark::State &state) {
  const uint8_t *data = InputBodies();
  uint8_t digest[SHA256_DIGEST_LENGTH];
  for (auto _ : state) {
    SHA256(data, kBytes, digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}

BENCHMARK(Sha256Ours)->Name("Sha256_1024/kr460");
BENCHMARK(Sha256Openssl)->Name("Sha256_1024/openssl");

}  // namespace
}  // namespace kr460::bench

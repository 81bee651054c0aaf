// DES and the report body cipher beside OpenSSL's DES doing the same schedules
// and blocks.
#include <benchmark/benchmark.h>
#include <openssl/des.h>

#include <cstring>

#include "bench/inputs.h"
#include "crypto/des.h"
#include "crypto/report_cipher.h"

namespace kr460::bench {
namespace {

// OpenSSL's const_DES_cblock is not const-qualified.
inline const_DES_cblock *Block(const uint8_t *p) {
  // The cast is sound only for blocks that OpenSSL reads, so use it for keys and inputs, not for
  // outputs.
  return reinterpret_cast<const_DES_cblock *>(const_cast<uint8_t *>(p));
}

void DesBlockOurs(benchmark::State &state) {
  const uint8_t *keys = InputKeys();
  const uint8_t *blocks = InputBodies();
  uint8_t out[8];
  std::size_t i = 0;
  for (auto _ : state) {
    DesEncryptBlock(blocks + 8 * i, out, keys + 8 * i);
    benchmark::DoNotOptimize(out);
    // The mask wraps i back to 0 only while kInputCount is a power of two.
    i = (i + 1) & (kInputCount - 1);
  }
}

void DesBlockOpenssl(benchmark::State &state) {
  const uint8_t *keys = InputKeys();
  const uint8_t *blocks = InputBodies();
  DES_cblock out;
  DES_key_schedule ks;
  std::size_t i = 0;
  for (auto _ : state) {
    // Each block has its own key, so the schedule is made anew inside the timed loop.
    DES_set_key_unchecked(Block(keys + 8 * i), &ks);
    DES_ecb_encrypt(Block(blocks + 8 * i), &out, &ks, DES_ENCRYPT);
    benchmark::DoNotOptimize(out);
    i = (i + 1) & (kInputCount - 1);
  }
}

void ReportBodyOurs(benchmark::State &state) {
  const uint8_t *keys = InputKeys();
  const uint8_t *bodies = InputBodies();
  uint8_t wire[64];
  std::size_t i = 0;
  for (auto _ : state) {
    // Bodies advance by 64 bytes and keys by 8: at i = 2 the body starts at byte 128 and the key
    // at byte 16. The bodies must therefore reach 64 * kInputCount bytes.
    EncipherReportBody(bodies + 64 * i, wire, keys + 8 * i);
    benchmark::DoNotOptimize(wire);
    i = (i + 1) & (kInputCount - 1);
  }
}

// The same chain with OpenSSL: 8 key schedules and 8 blocks.
void ReportBodyOpenssl(benchmark::State &state) {
  const uint8_t *keys = InputKeys();
  const uint8_t *bodies = InputBodies();
  uint8_t wire[64];
  std::size_t i = 0;
  for (auto _ : state) {
    const uint8_t *base = keys + 8 * i;
    DES_cblock chain;
    // The first block's key is the base key itself; chain is a copy because the loop overwrites
    // it.
    std::memcpy(chain, base, 8);
    for (int b = 0; b < 8; ++b) {
      DES_key_schedule ks;
      // The unchecked call suits derived keys, which can have any parity and would fail a parity
      // check.
      DES_set_key_unchecked(&chain, &ks);
      DES_ecb_encrypt(Block(bodies + 64 * i + 8 * b), reinterpret_cast<DES_cblock *>(wire + 8 * b),
                      &ks, DES_ENCRYPT);
      // The next block's key is this block's ciphertext XORed with the base key, so the blocks
      // must run in order. The result after the eighth block goes unused.
      for (int j = 0; j < 8; ++j) chain[j] = static_cast<uint8_t>(wire[8 * b + j] ^ base[j]);
    }
    benchmark::DoNotOptimize(wire);
    i = (i + 1) & (kInputCount - 1);
  }
}

BENCHMARK(ReportBodyOurs)->Name("ReportBody/kr460");
BENCHMARK(ReportBodyOpenssl)->Name("ReportBody/openssl");
BENCHMARK(DesBlockOurs)->Name("DesBlock/kr460");
BENCHMARK(DesBlockOpenssl)->Name("DesBlock/openssl");

}  // namespace
}  // namespace kr460::bench

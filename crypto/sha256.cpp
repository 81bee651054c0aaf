// SHA-256 as FIPS 180-4 section 6.2 writes it: the message schedule kept as a
// 16-word ring, eight working variables, big-endian words.
#include "crypto/sha256.h"

#include <cstring>

#include "crypto/big_endian.h"
#include "crypto/wipe.h"

namespace kr460 {
namespace {

using be::Load32;
using be::Store32;

// Hashes a byte stream in 64-byte blocks, folding each block into eight 32-bit state words through
// Compress. A context must pass through Sha256Init, then any number of Sha256Update calls, then
// Sha256Final; Sha256 runs that sequence on a local context. The byte count in the context also
// gives the fill of its partial block, as length % 64, so no separate index is kept.
constexpr uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr uint32_t kInitialState[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// n must stay within 1 to 31: with 0 the left shift would be by 32, which is undefined for a
// 32-bit value.
inline uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// One 64-byte block into the state.
void Compress(uint32_t state[8], const uint8_t block[kSha256BlockSize]) {
  uint32_t w[16];
  for (int t = 0; t < 16; ++t) w[t] = Load32(block + 4 * t);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
  for (int t = 0; t < 64; ++t) {
    uint32_t wt;
    if (t < 16) {
      wt = w[t];
    } else {
      const uint32_t w15 = w[(t - 15) & 15], w2 = w[(t - 2) & 15];
      const uint32_t s0 = Rotr(w15, 7) ^ Rotr(w15, 18) ^ (w15 >> 3);
      const uint32_t s1 = Rotr(w2, 17) ^ Rotr(w2, 19) ^ (w2 >> 10);
      // Before the store, slot t & 15 still holds the word from 16 rounds back. At t = 16 this
      // reads slots 0, 1, 9 and 14, then overwrites slot 0.
      wt = w[t & 15] = w[t & 15] + s0 + w[(t - 7) & 15] + s1;
    }
    const uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) +
                        kRoundConstants[t] + wt;
    const uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    // The shift runs from h down to a so that each variable is copied before it is overwritten; e
    // needs the old d.
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
  SecureWipe(w, sizeof w);
}

}  // namespace

void Sha256Init(Sha256Context *ctx) {
  std::memcpy(ctx->state, kInitialState, sizeof ctx->state);
  std::memset(ctx->block, 0, sizeof ctx->block);
  ctx->length = 0;
}

void Sha256Update(Sha256Context *ctx, const void *data, std::size_t n) {
  const uint8_t *p = static_cast<const uint8_t *>(data);
  // Taken before length grows, since it tells where the earlier calls stopped filling the block.
  std::size_t used = static_cast<std::size_t>(ctx->length % kSha256BlockSize);
  ctx->length += n;
  if (used > 0) {
    const std::size_t take = n < kSha256BlockSize - used ? n : kSha256BlockSize - used;
    std::memcpy(ctx->block + used, p, take);
    p += take;
    n -= take;
    // Still short of a full block, so all the input has been buffered and nothing is left to hash.
    if (used + take < kSha256BlockSize) return;
    Compress(ctx->state, ctx->block);
  }
  for (; n >= kSha256BlockSize; p += kSha256BlockSize, n -= kSha256BlockSize)
    Compress(ctx->state, p);
  // The buffer is empty by now, so the tail of at most 63 bytes starts at offset 0.
  if (n > 0) std::memcpy(ctx->block, p, n);
}

void Sha256Final(Sha256Context *ctx, uint8_t out[kSha256Size]) {
  const uint64_t bits = ctx->length * 8;
  std::size_t used = static_cast<std::size_t>(ctx->length % kSha256BlockSize);
  ctx->block[used++] = 0x80;
  // The last 8 bytes are reserved for the bit count. A 55-byte message gives used = 56 and fits in
  // one block; 56 bytes give 57 and need a second.
  if (used > kSha256BlockSize - 8) {
    std::memset(ctx->block + used, 0, kSha256BlockSize - used);
    Compress(ctx->state, ctx->block);
    used = 0;
  }
  std::memset(ctx->block + used, 0, kSha256BlockSize - 8 - used);
  Store32(ctx->block + 56, static_cast<uint32_t>(bits >> 32));
  Store32(ctx->block + 60, static_cast<uint32_t>(bits));
  Compress(ctx->state, ctx->block);
  for (int i = 0; i < 8; ++i) Store32(out + 4 * i, ctx->state[i]);
  // Zeroes the state words too, so the context needs Sha256Init before it can hash again.
  SecureWipe(ctx, sizeof *ctx);
}

void Sha256(const void *data, std::size_t n, uint8_t out[kSha256Size]) {
  Sha256Context ctx;
  Sha256Init(&ctx);
  Sha256Update(&ctx, data, n);
  Sha256Final(&ctx, out);
}

}  // namespace kr460

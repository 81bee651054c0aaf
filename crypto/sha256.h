// SHA-256 (FIPS 180-4) over fixed buffers: no allocation, the context on the
// caller's stack.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kr460 {

inline constexpr std::size_t kSha256Size = 32;
inline constexpr std::size_t kSha256BlockSize = 64;

struct Sha256Context {
  uint32_t state[8];
  uint8_t block[kSha256BlockSize];  // the input not yet hashed
  uint64_t length;                  // bytes taken so far
};

void Sha256Init(Sha256Context *ctx);
void Sha256Update(Sha256Context *ctx, const void *data, std::size_t n);
// Writes the digest and wipes the context.
void Sha256Final(Sha256Context *ctx, uint8_t out[kSha256Size]);

// The digest of one buffer.
void Sha256(const void *data, std::size_t n, uint8_t out[kSha256Size]);

}  // namespace kr460

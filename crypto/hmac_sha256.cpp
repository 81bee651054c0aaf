#include "crypto/hmac_sha256.h"

#include <cstring>

#include "crypto/wipe.h"

namespace kr460 {
namespace {

// Starts ctx with one block: the key block XOR pad.
void StartPadded(Sha256Context *ctx, const uint8_t key_block[kSha256BlockSize], uint8_t pad) {
  uint8_t padded[kSha256BlockSize];
  for (std::size_t i = 0; i < kSha256BlockSize; ++i)
    padded[i] = static_cast<uint8_t>(key_block[i] ^ pad);
  Sha256Init(ctx);
  Sha256Update(ctx, padded, sizeof padded);
  SecureWipe(padded, sizeof padded);
}

}  // namespace

void HmacSha256Init(HmacSha256Context *ctx, const uint8_t *key, std::size_t key_length) {
  uint8_t key_block[kSha256BlockSize] = {};
  if (key_length > kSha256BlockSize)
    Sha256(key, key_length, key_block);
  else if (key_length > 0)
    std::memcpy(key_block, key, key_length);
  StartPadded(&ctx->inner, key_block, 0x36);
  StartPadded(&ctx->outer, key_block, 0x5c);
  SecureWipe(key_block, sizeof key_block);
}

void HmacSha256Update(HmacSha256Context *ctx, const void *data, std::size_t n) {
  Sha256Update(&ctx->inner, data, n);
}

void HmacSha256Final(HmacSha256Context *ctx, uint8_t out[kSha256Size]) {
  uint8_t inner[kSha256Size];
  Sha256Final(&ctx->inner, inner);
  Sha256Update(&ctx->outer, inner, sizeof inner);
  Sha256Final(&ctx->outer, out);
  SecureWipe(inner, sizeof inner);
  SecureWipe(ctx, sizeof *ctx);
}

void HmacSha256(const uint8_t *key, std::size_t key_length, const void *data, std::size_t n,
                uint8_t out[kSha256Size]) {
  HmacSha256Context ctx;
  HmacSha256Init(&ctx, key, key_length);
  HmacSha256Update(&ctx, data, n);
  HmacSha256Final(&ctx, out);
}

bool ConstantTimeEqual(const uint8_t *a, const uint8_t *b, std::size_t n) {
  // Through volatile reads, so that the loop is neither cut short nor
  // turned into a comparison that returns at the first difference.
  const volatile uint8_t *va = a;
  const volatile uint8_t *vb = b;
  uint8_t diff = 0;
  for (std::size_t i = 0; i < n; ++i) diff = static_cast<uint8_t>(diff | (va[i] ^ vb[i]));
  return diff == 0;
}

}  // namespace kr460

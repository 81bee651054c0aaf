// HMAC-SHA-256 (RFC 2104, FIPS 198-1) over fixed buffers, and the
// constant-time comparison that checks a received MAC.
#pragma once
#include <cstddef>
#include <cstdint>

#include "crypto/sha256.h"

namespace kr460 {

struct HmacSha256Context {
  Sha256Context inner;  // H((K ^ ipad) || ...), fed by Update
  Sha256Context outer;  // H((K ^ opad) || ...), waiting for the inner digest
};

// A key longer than one block is hashed first, as the standard says.
void HmacSha256Init(HmacSha256Context *ctx, const uint8_t *key, std::size_t key_length);
void HmacSha256Update(HmacSha256Context *ctx, const void *data, std::size_t n);
// Writes the MAC and wipes the context.
void HmacSha256Final(HmacSha256Context *ctx, uint8_t out[kSha256Size]);

void HmacSha256(const uint8_t *key, std::size_t key_length, const void *data, std::size_t n,
                uint8_t out[kSha256Size]);

// True when the n bytes are equal; the time taken depends on n only.
bool ConstantTimeEqual(const uint8_t *a, const uint8_t *b, std::size_t n);

}  // namespace kr460

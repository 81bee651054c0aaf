// SHA-256 and HMAC-SHA-256 against OpenSSL: every message length across
// three blocks, fed whole and in pieces, and keys shorter than, as long as
// and longer than a block; and the constant-time comparison.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <random>
#include <vector>

#include "crypto/hmac_sha256.h"
#include "crypto/sha256.h"

namespace kr460 {
namespace {

using Bytes = std::vector<uint8_t>;

// One generator output per byte, of which the low 8 bits are kept. With the fixed seeds below, a
// failing case comes back the same on the next run.
Bytes RandomBytes(std::mt19937 &rng, std::size_t n) {
  Bytes b(n);
  for (uint8_t &x : b) x = static_cast<uint8_t>(rng());
  return b;
}

Bytes OpensslSha256(const Bytes &m) {
  Bytes d(32);
  unsigned int n = 0;
  EXPECT_EQ(EVP_Digest(m.data(), m.size(), d.data(), &n, EVP_sha256(), nullptr), 1);
  return d;
}

Bytes OpensslHmac(const Bytes &key, const Bytes &m) {
  Bytes d(32);
  unsigned int n = 0;
  // An empty vector's data() may be null, so an empty key points at this byte while its length
  // stays 0.
  static const uint8_t kNone = 0;  // OpenSSL takes no null key, even an empty one
  EXPECT_NE(HMAC(EVP_sha256(), key.empty() ? &kNone : key.data(), static_cast<int>(key.size()),
                 m.data(), m.size(), d.data(), &n),
            nullptr);
  return d;
}

TEST(Sha256, MatchesOpensslAtEveryLengthWholeAndInPieces) {
  std::mt19937 rng(180);
  // Runs from 0 to 193 bytes, past the lengths where padding spills into another block: 55 bytes
  // still fit one block with the padding, 56 need two.
  for (std::size_t n = 0; n <= 3 * kSha256BlockSize + 1; ++n) {
    const Bytes m = RandomBytes(rng, n);
    uint8_t whole[kSha256Size], split[kSha256Size];
    Sha256(m.data(), m.size(), whole);
    Sha256Context ctx;
    Sha256Init(&ctx);
    for (std::size_t at = 0; at < n;) {
      // Pieces are 0 to 69 bytes, cut to what is left. Some are empty and must change nothing, and
      // some are longer than a block, so buffered and direct input both occur.
      const std::size_t step = std::min<std::size_t>(rng() % 70, n - at);
      Sha256Update(&ctx, m.data() + at, step);
      at += step;
    }
    Sha256Final(&ctx, split);
    const Bytes expected = OpensslSha256(m);
    ASSERT_EQ(Bytes(whole, whole + 32), expected) << "length " << n;
    ASSERT_EQ(Bytes(split, split + 32), expected) << "length " << n << " in pieces";
  }
}

TEST(HmacSha256, MatchesOpensslForKeysAroundTheBlockSize) {
  std::mt19937 rng(4231);
  // 64 is the last key length used as it is; from 65 on, HMAC hashes the key first.
  for (std::size_t key_length : {0, 1, 16, 32, 63, 64, 65, 128, 200}) {
    for (std::size_t n : {0, 1, 16, 46, 55, 56, 64, 65, 300}) {
      const Bytes key = RandomBytes(rng, key_length), m = RandomBytes(rng, n);
      uint8_t mac[kSha256Size];
      HmacSha256Context ctx;
      HmacSha256Init(&ctx, key.data(), key.size());
      // Splitting at a third also gives empty first pieces: 1 byte goes in as 0 and 1, 300 as 100
      // and 200.
      HmacSha256Update(&ctx, m.data(), n / 3);
      HmacSha256Update(&ctx, m.data() + n / 3, n - n / 3);
      HmacSha256Final(&ctx, mac);
      ASSERT_EQ(Bytes(mac, mac + 32), OpensslHmac(key, m)) << "key " << key_length << " data " << n;
    }
  }
}

TEST(ConstantTimeEqual, AnyDifferingBitAnywhere) {
  uint8_t a[32], b[32];
  for (int i = 0; i < 32; ++i) a[i] = b[i] = static_cast<uint8_t>(i * 7);
  EXPECT_TRUE(ConstantTimeEqual(a, b, 32));
  // Zero bytes compare equal.
  EXPECT_TRUE(ConstantTimeEqual(a, b, 0));
  // First, middle and last byte, so a comparison that stops early or skips an end is caught.
  for (int at : {0, 17, 31})
    for (int bit = 0; bit < 8; ++bit) {
      b[at] ^= static_cast<uint8_t>(1 << bit);
      EXPECT_FALSE(ConstantTimeEqual(a, b, 32)) << at << "/" << bit;
      // Flipping the same bit again restores b, so each check sees exactly one differing bit.
      b[at] ^= static_cast<uint8_t>(1 << bit);
    }
}

}  // namespace
}  // namespace kr460

/*
 * Runs the single-block DES encryption beside OpenSSL's on random keys and blocks, then checks
 * that the low bit of each key byte has no effect and that the output may overwrite the input. The
 * generators have fixed seeds, so a failing case number can be repeated.
 */
#include "crypto/des.h"

#include <gtest/gtest.h>
#include <openssl/des.h>

#include <array>
#include <cstring>
#include <random>
#include <string>

namespace kr460 {
namespace {

using Block = std::array<uint8_t, 8>;

Block FromHex(const std::string &hex) {
  Block b{};
  for (std::size_t i = 0; i < 8; ++i)
    b[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  return b;
}

Block Encrypt(const Block &in, const Block &key) {
  Block out{};
  DesEncryptBlock(in.data(), out.data(), key.data());
  return out;
}

Block OpensslEncrypt(const Block &in, const Block &key) {
  DES_cblock k, i, o;
  std::memcpy(k, key.data(), 8);
  std::memcpy(i, in.data(), 8);
  DES_key_schedule ks;
  // The unchecked call takes a key of any parity, which random keys need.
  DES_set_key_unchecked(&k, &ks);
  DES_ecb_encrypt(&i, &o, &ks, DES_ENCRYPT);
  Block out{};
  std::memcpy(out.data(), o, 8);
  return out;
}

Block RandomBlock(std::mt19937_64 &rng) {
  Block b{};
  const uint64_t v = rng();
  // Shifting makes byte 0 the low byte of v whatever the machine's byte order.
  for (int i = 0; i < 8; ++i) b[static_cast<std::size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
  return b;
}

TEST(Des, MatchesOpensslOnRandomKeysAndBlocks) {
  std::mt19937_64 rng(1);
  for (int i = 0; i < 20000; ++i) {
    const Block key = RandomBlock(rng), in = RandomBlock(rng);
    ASSERT_EQ(Encrypt(in, key), OpensslEncrypt(in, key)) << "case " << i;
  }
}

TEST(Des, ParityBitsAreIgnored) {
  std::mt19937_64 rng(2);
  for (int i = 0; i < 200; ++i) {
    const Block key = RandomBlock(rng), in = RandomBlock(rng);
    Block other = key;
    // Bits 0 to 7 each decide whether one key byte has its lowest bit flipped.
    const uint64_t flips = rng();
    for (int b = 0; b < 8; ++b)
      other[static_cast<std::size_t>(b)] ^= static_cast<uint8_t>((flips >> b) & 1u);
    ASSERT_EQ(Encrypt(in, other), Encrypt(in, key));
  }
  // Every other key bit matters.
  const Block key = FromHex("133457799BBCDFF1"), in = FromHex("0123456789ABCDEF");
  // Bit 0 is the parity bit, so the loops cover the 7 * 8 = 56 bits that count.
  for (int bit = 1; bit < 8; ++bit) {
    for (std::size_t byte = 0; byte < 8; ++byte) {
      Block other = key;
      other[byte] ^= static_cast<uint8_t>(1u << bit);
      EXPECT_NE(Encrypt(in, other), Encrypt(in, key)) << "byte " << byte << " bit " << bit;
    }
  }
}

TEST(Des, OutputMayAliasInput) {
  std::mt19937_64 rng(3);
  for (int i = 0; i < 100; ++i) {
    const Block key = RandomBlock(rng);
    Block buf = RandomBlock(rng);
    // Taken before the call below overwrites buf.
    const Block expected = Encrypt(buf, key);
    DesEncryptBlock(buf.data(), buf.data(), key.data());
    ASSERT_EQ(buf, expected);
  }
}

}  // namespace
}  // namespace kr460

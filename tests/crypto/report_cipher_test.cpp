#include "crypto/report_cipher.h"

#include <gtest/gtest.h>
#include <openssl/des.h>

#include <array>
#include <cstring>
#include <random>

namespace kr460 {
namespace {

using Body = std::array<uint8_t, 64>;
using Key = std::array<uint8_t, 8>;

// The chain built independently on OpenSSL's DES. `direction` is DES_ENCRYPT
// for the host (both ways) and DES_DECRYPT for the token side; `wire_is_output`
// says which block feeds the next chain key.
Body OpensslChain(const Body &in, const Key &key, int direction, bool wire_is_output) {
  Body out{};
  DES_cblock chain;
  std::memcpy(chain, key.data(), 8);
  for (std::size_t i = 0; i < 8; ++i) {
    DES_key_schedule ks;
    DES_set_key_unchecked(&chain, &ks);
    DES_cblock block, result;
    std::memcpy(block, in.data() + 8 * i, 8);
    DES_ecb_encrypt(&block, &result, &ks, direction);
    std::memcpy(out.data() + 8 * i, result, 8);
    const uint8_t *wire = wire_is_output ? result : block;
    for (std::size_t b = 0; b < 8; ++b) chain[b] = static_cast<uint8_t>(wire[b] ^ key[b]);
  }
  return out;
}

Body Encipher(const Body &plain, const Key &key) {
  Body wire{};
  EncipherReportBody(plain.data(), wire.data(), key.data());
  return wire;
}

Body Decipher(const Body &wire, const Key &key) {
  Body plain{};
  DecipherReportBody(wire.data(), plain.data(), key.data());
  return plain;
}

template <typename T>
T Random(std::mt19937 &rng) {
  T v{};
  for (auto &b : v) b = static_cast<uint8_t>(rng());
  return v;
}

class ReportCipher : public ::testing::Test {
 protected:
  std::mt19937 rng_{7};
};

TEST_F(ReportCipher, BothDirectionsMatchAnOpensslChain) {
  for (int i = 0; i < 300; ++i) {
    const Key key = Random<Key>(rng_);
    const Body body = Random<Body>(rng_);
    ASSERT_EQ(Encipher(body, key), OpensslChain(body, key, DES_ENCRYPT, true)) << "case " << i;
    ASSERT_EQ(Decipher(body, key), OpensslChain(body, key, DES_ENCRYPT, false)) << "case " << i;
  }
}

// The token decrypts what the host enciphered, and answers with a body made by
// DES decryption that the host's DecipherReportBody turns back into plain text.
// The host's two operations are not each other's inverse.
TEST_F(ReportCipher, TokenSidePeerUsingDesDecryptionInteroperates) {
  for (int i = 0; i < 100; ++i) {
    const Key key = Random<Key>(rng_);
    const Body request = Random<Body>(rng_);
    const Body response = Random<Body>(rng_);

    const Body request_wire = Encipher(request, key);
    EXPECT_EQ(OpensslChain(request_wire, key, DES_DECRYPT, false), request);
    EXPECT_NE(Decipher(request_wire, key), request);

    const Body response_wire = OpensslChain(response, key, DES_DECRYPT, true);
    EXPECT_EQ(Decipher(response_wire, key), response);
  }
}

// Each chain key depends on one wire block only, so damage to wire block i of
// an incoming body garbles plain blocks i and i + 1 and nothing else.
TEST_F(ReportCipher, DamageToOneWireBlockReachesTwoPlainBlocks) {
  const Key key = Random<Key>(rng_);
  const Body plain = Random<Body>(rng_);
  const Body wire = OpensslChain(plain, key, DES_DECRYPT, true);
  ASSERT_EQ(Decipher(wire, key), plain);
  for (std::size_t damaged = 0; damaged < 8; ++damaged) {
    Body bad = wire;
    bad[8 * damaged + 3] ^= 0x10;
    const Body got = Decipher(bad, key);
    for (std::size_t block = 0; block < 8; ++block) {
      const bool same = std::memcmp(got.data() + 8 * block, plain.data() + 8 * block, 8) == 0;
      const bool garbled = block == damaged || block == damaged + 1;
      EXPECT_EQ(same, !garbled) << "damaged block " << damaged << ", plain block " << block;
    }
  }
}

TEST_F(ReportCipher, WorksInPlace) {
  const Key key = Random<Key>(rng_);
  const Body body = Random<Body>(rng_);
  Body buf = body;
  EncipherReportBody(buf.data(), buf.data(), key.data());
  EXPECT_EQ(buf, Encipher(body, key));
  buf = body;
  DecipherReportBody(buf.data(), buf.data(), key.data());
  EXPECT_EQ(buf, Decipher(body, key));
}

}  // namespace
}  // namespace kr460

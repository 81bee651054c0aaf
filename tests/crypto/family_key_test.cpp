/*
 * Ties the built-in public key to the private key file in the source tree, first by comparing
 * modulus and exponent, then by a round trip through OpenSSL's private operation and the library's
 * public one.
 */
#include "crypto/family_key.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <string>
#include <vector>

namespace kr460 {
namespace {

// The built-in default is the public half of the simulator's family key pair:
// what the simulator signs with its private half, the library recovers.
TEST(FamilyKey, DefaultIsThePublicHalfOfTheSimulatorKey) {
  const std::string path = std::string(KR460_SOURCE_DIR) + "/simulator/family_key.pem";
  FILE *file = std::fopen(path.c_str(), "r");
  ASSERT_NE(file, nullptr) << path;
  EVP_PKEY *pkey = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  ASSERT_NE(pkey, nullptr);
  // Borrowed from pkey, which must outlive it and is the only one freed.
  RSA *rsa = const_cast<RSA *>(EVP_PKEY_get0_RSA(pkey));
  ASSERT_NE(rsa, nullptr);

  const RsaPublicKeyRecord &key = kDefaultFamilyPublicKey;
  EXPECT_EQ(key.bits, 512u);
  EXPECT_EQ(RSA_bits(rsa), 512);
  // The record keeps its numbers big-endian in 128 bytes, so a 512-bit modulus has 64 zero bytes
  // in front.
  std::vector<uint8_t> n(128), e(128);
  BN_bn2binpad(RSA_get0_n(rsa), n.data(), 128);
  BN_bn2binpad(RSA_get0_e(rsa), e.data(), 128);
  EXPECT_EQ(std::vector<uint8_t>(key.modulus, key.modulus + 128), n);
  EXPECT_EQ(std::vector<uint8_t>(key.exponent, key.exponent + 128), e);

  std::vector<uint8_t> session(64, 0);
  // The block starts with 0x11, which keeps it below a modulus whose top bit is set.
  for (int i = 0; i < 8; ++i)
    session[static_cast<std::size_t>(i)] = static_cast<uint8_t>(0x11 * (i + 1));
  std::vector<uint8_t> block(64);
  ASSERT_EQ(RSA_private_encrypt(64, session.data(), block.data(), rsa, RSA_NO_PADDING), 64);
  uint32_t len = 0;
  ASSERT_EQ(RsaPublicOperation(block.data(), &len, block.data(), 64, &key), 0u);
  EXPECT_EQ(len, 64u);
  EXPECT_EQ(block, session);
  EVP_PKEY_free(pkey);
}

}  // namespace
}  // namespace kr460

// The demo's independent check of a token signature (kr460-sim
// verify-signature), against a key and a signature made by OpenSSL itself.
#include "simulator/signature_check.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <string>
#include <vector>

namespace kr460sim {
namespace {

// Base64 with "\r\n" after every 76 characters, as the control writes it.
std::string Base64Lines(const std::vector<unsigned char> &bytes) {
  // Four characters for each started group of three bytes, plus one for the terminating NUL that
  // EVP_EncodeBlock writes: 128 bytes need 4 * 43 + 1 = 173.
  std::string flat(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(flat.data()), bytes.data(),
                          static_cast<int>(bytes.size()));
  // The returned count leaves out the NUL, so this trims it off.
  flat.resize(static_cast<size_t>(n));
  std::string out;
  for (size_t i = 0; i < flat.size(); i += 76) {
    // Breaks go between lines only, with none at the end. 172 characters become lines of 76, 76
    // and 20 with two breaks, the 176 characters checked below.
    if (i) out += "\r\n";
    out += flat.substr(i, 76);
  }
  return out;
}

TEST(SignatureCheck, AcceptsOpenSslSignaturesRefusesAnythingElse) {
  EVP_PKEY *key = EVP_RSA_gen(1024);
  ASSERT_NE(key, nullptr);
  BIGNUM *n = nullptr;
  ASSERT_TRUE(EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n));
  std::vector<unsigned char> modulus(128);
  // Pads on the left to a fixed 128 bytes, so the width does not depend on the value.
  ASSERT_EQ(BN_bn2binpad(n, modulus.data(), 128), 128);
  BN_free(n);

  const std::string data = "Hello from the kr460 demo";
  std::vector<unsigned char> sig(128);
  size_t sig_len = sig.size();
  EVP_MD_CTX *md = EVP_MD_CTX_new();
  ASSERT_EQ(EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, key), 1);
  ASSERT_EQ(EVP_DigestSign(md, sig.data(), &sig_len,
                           reinterpret_cast<const unsigned char *>(data.data()), data.size()),
            1);
  EVP_MD_CTX_free(md);
  EVP_PKEY_free(key);

  std::string mod_b64 = Base64Lines(modulus), sig_b64 = Base64Lines(sig);
  ASSERT_EQ(mod_b64.size(), 176u);
  std::string why;
  EXPECT_TRUE(VerifyTokenSignature(mod_b64, data, sig_b64, &why)) << why;

  std::string other_sig = sig_b64;
  // Swaps one letter for another valid one, so the text still decodes and the refusal has to come
  // from the signature check itself.
  other_sig[10] = other_sig[10] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(VerifyTokenSignature(mod_b64, data, other_sig, &why));
  EXPECT_FALSE(VerifyTokenSignature(mod_b64, data + ".", sig_b64, &why));
  EXPECT_FALSE(VerifyTokenSignature("not base64!", data, sig_b64, &why));
  // Keeps 98 Base64 characters and one line break, too few for a 128-byte signature.
  EXPECT_FALSE(VerifyTokenSignature(mod_b64, data, sig_b64.substr(0, 100), &why));
}

}  // namespace
}  // namespace kr460sim

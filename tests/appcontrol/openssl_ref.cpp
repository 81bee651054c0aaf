/*
 * Computes the values tests compare against: RSA, SHA-256 signature and triple-DES results from
 * libcrypto, plus Base64 and hex conversion. The exported functions keep no state between calls
 * and release the OpenSSL objects they make before returning. VerifySha256 gets its key from
 * PublicKey, while RsaRawPublic works on the bare numbers with no key object or padding scheme.
 */
#include "tests/appcontrol/openssl_ref.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <memory>

namespace kr460::apptest {
namespace {

// Builds an RSA key from a big-endian modulus and the exponent 65537. The caller owns the result
// and must free it; null means OpenSSL refused the numbers.
EVP_PKEY *PublicKey(const std::vector<uint8_t> &modulus) {
  BIGNUM *n = BN_bin2bn(modulus.data(), static_cast<int>(modulus.size()), nullptr);
  BIGNUM *e = BN_new();
  BN_set_word(e, 65537);
  OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e);
  // The builder only refers to n and e, so both must stay alive until this call has copied them.
  OSSL_PARAM *params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY *key = nullptr;
  if (EVP_PKEY_fromdata_init(ctx) != 1 ||
      EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) != 1)
    key = nullptr;
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  BN_free(n);
  BN_free(e);
  return key;
}

}  // namespace

std::vector<uint8_t> Base64Decode(const std::string &text) {
  std::string clean;
  for (char c : text)
    if (c != '\r' && c != '\n') clean += c;
  std::vector<uint8_t> out(clean.size());
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char *>(clean.data()),
                          static_cast<int>(clean.size()));
  if (n < 0) return {};
  size_t pad = 0;
  // EVP_DecodeBlock counts three bytes for every four characters, padding included. "TQ==" gives n
  // = 3 and pad = 2, which leaves the one real byte.
  for (size_t i = clean.size(); i > 0 && clean[i - 1] == '='; --i) ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

std::vector<uint8_t> RsaRawPublic(const std::vector<uint8_t> &modulus,
                                  const std::vector<uint8_t> &block) {
  BN_CTX *ctx = BN_CTX_new();
  BIGNUM *n = BN_bin2bn(modulus.data(), static_cast<int>(modulus.size()), nullptr);
  BIGNUM *m = BN_bin2bn(block.data(), static_cast<int>(block.size()), nullptr);
  BIGNUM *e = BN_new();
  BIGNUM *c = BN_new();
  BN_set_word(e, 65537);
  BN_mod_exp(c, m, e, n, ctx);
  std::vector<uint8_t> out(modulus.size());
  // A big number drops its leading zeros, so the result is padded on the left to the modulus size.
  BN_bn2binpad(c, out.data(), static_cast<int>(out.size()));
  BN_free(n);
  BN_free(m);
  BN_free(e);
  BN_free(c);
  BN_CTX_free(ctx);
  return out;
}

bool VerifySha256(const std::vector<uint8_t> &modulus, const std::vector<uint8_t> &data,
                  const std::vector<uint8_t> &signature) {
  EVP_PKEY *key = PublicKey(modulus);
  if (key == nullptr) return false;
  EVP_MD_CTX *md = EVP_MD_CTX_new();
  // No padding mode is set, so the RSA default, PKCS #1 v1.5, applies. Only a return of 1 counts
  // as a match; a mismatch and an error both give false.
  bool ok = EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, key) == 1 &&
            EVP_DigestVerify(md, signature.data(), signature.size(), data.data(), data.size()) == 1;
  EVP_MD_CTX_free(md);
  EVP_PKEY_free(key);
  return ok;
}

std::vector<uint8_t> Tdes2Ecb(const std::vector<uint8_t> &key16, const std::vector<uint8_t> &in,
                              bool encrypt) {
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  std::vector<uint8_t> out(in.size() + 16);
  int n = 0;
  EVP_CipherInit_ex(ctx, EVP_des_ede_ecb(), nullptr, key16.data(), nullptr, encrypt ? 1 : 0);
  // Without padding the output is as long as the input, which must be whole 8-byte blocks. When
  // decrypting, Update also gives out the last block at once, so no Final call is needed.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<size_t>(n));
  return out;
}

std::vector<uint8_t> FromHex(const std::string &hex) {
  std::vector<uint8_t> out;
  // An odd last digit is ignored: "4F0" gives the single byte 0x4F. std::stoi throws on a pair
  // such as "zz".
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string ToHex(const std::vector<uint8_t> &bytes, bool lower) {
  std::string out;
  // Two digits and the terminator.
  char two[3];
  for (uint8_t b : bytes) {
    snprintf(two, sizeof two, lower ? "%02x" : "%02X", b);
    out += two;
  }
  return out;
}

}  // namespace kr460::apptest

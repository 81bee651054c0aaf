#include "simulator/signature_check.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <memory>
#include <vector>

namespace kr460sim {
namespace {

bool DecodeBase64(const std::string& text, std::vector<unsigned char>* out) {
  std::string clean;
  for (char c : text)
    if (c != '\r' && c != '\n') clean += c;
  if (clean.empty() || clean.size() % 4 != 0) return false;
  out->assign(clean.size() / 4 * 3, 0);
  int n = EVP_DecodeBlock(out->data(), reinterpret_cast<const unsigned char*>(clean.data()),
                          static_cast<int>(clean.size()));
  if (n < 0) return false;
  size_t len = static_cast<size_t>(n);
  // EVP_DecodeBlock counts the padding as zero bytes.
  if (clean.size() >= 1 && clean[clean.size() - 1] == '=') --len;
  if (clean.size() >= 2 && clean[clean.size() - 2] == '=') --len;
  out->resize(len);
  return true;
}

template <typename T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};

}  // namespace

bool VerifyTokenSignature(const std::string& modulus_b64, const std::string& data,
                          const std::string& signature_b64, std::string* why) {
  std::vector<unsigned char> n, sig;
  if (!DecodeBase64(modulus_b64, &n) || n.empty()) {
    *why = "the exported public key is not Base64";
    return false;
  }
  if (!DecodeBase64(signature_b64, &sig) || sig.size() != n.size()) {
    *why = "the signature is not Base64 of the modulus' length";
    return false;
  }
  std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>> bn_n(
      BN_bin2bn(n.data(), static_cast<int>(n.size()), nullptr));
  std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>> bn_e(BN_new());
  std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>> bld(
      OSSL_PARAM_BLD_new());
  if (!bn_n || !bn_e || !bld || !BN_set_word(bn_e.get(), 65537) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, bn_n.get()) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, bn_e.get())) {
    *why = "OpenSSL could not build the key";
    return false;
  }
  std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>> params(
      OSSL_PARAM_BLD_to_param(bld.get()));
  std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>> kctx(
      EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* raw = nullptr;
  if (!params || !kctx || EVP_PKEY_fromdata_init(kctx.get()) <= 0 ||
      EVP_PKEY_fromdata(kctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0) {
    *why = "OpenSSL could not build the key";
    return false;
  }
  std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>> key(raw);
  std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>> md(EVP_MD_CTX_new());
  if (!md || EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, key.get()) <= 0) {
    *why = "OpenSSL could not set up the verification";
    return false;
  }
  int ok = EVP_DigestVerify(md.get(), sig.data(), sig.size(),
                            reinterpret_cast<const unsigned char*>(data.data()), data.size());
  if (ok != 1) {
    *why = "the signature does not verify under the exported key";
    return false;
  }
  return true;
}

}  // namespace kr460sim

// Low-level DES is deprecated in OpenSSL 3 but is the only allocation-free
// single-DES there is (EVP keeps single DES in the legacy provider).
#define OPENSSL_SUPPRESS_DEPRECATED
#include "simulator/sim_crypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/des.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>
#include <stdexcept>

namespace kr460sim {

extern const char kFamilyKeyPem[];

namespace {

void DesDecrypt(const std::uint8_t in[8], std::uint8_t out[8], const std::uint8_t key[8]) {
  DES_cblock k;
  std::memcpy(k, key, 8);
  DES_key_schedule ks;
  DES_set_key_unchecked(&k, &ks);
  DES_cblock i, o;
  std::memcpy(i, in, 8);
  DES_ecb_encrypt(&i, &o, &ks, DES_DECRYPT);
  std::memcpy(out, o, 8);
  OPENSSL_cleanse(&ks, sizeof ks);
  OPENSSL_cleanse(k, sizeof k);
}

struct CtxDel {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, CtxDel>;

BIGNUM* GetBn(const Pkey& k, const char* name) {
  BIGNUM* bn = nullptr;
  if (!k || EVP_PKEY_get_bn_param(k.get(), name, &bn) != 1) return nullptr;
  return bn;
}

}  // namespace

void TokenDecipherBody(const std::uint8_t wire[64], std::uint8_t plain[64], const Block8& key) {
  std::uint8_t k[8];
  std::memcpy(k, key.data(), 8);
  for (int i = 0; i < 8; ++i) {
    std::uint8_t w[8];
    std::memcpy(w, wire + 8 * i, 8);  // wire and plain may overlap
    DesDecrypt(w, plain + 8 * i, k);
    for (int j = 0; j < 8; ++j)
      k[j] = static_cast<std::uint8_t>(w[j] ^ key[static_cast<std::size_t>(j)]);
  }
  OPENSSL_cleanse(k, sizeof k);
}

void TokenEncipherBody(const std::uint8_t plain[64], std::uint8_t wire[64], const Block8& key) {
  std::uint8_t k[8];
  std::memcpy(k, key.data(), 8);
  for (int i = 0; i < 8; ++i) {
    DesDecrypt(plain + 8 * i, wire + 8 * i, k);
    for (int j = 0; j < 8; ++j)
      k[j] = static_cast<std::uint8_t>(wire[8 * i + j] ^ key[static_cast<std::size_t>(j)]);
  }
  OPENSSL_cleanse(k, sizeof k);
}

void Tdes2Ecb(std::span<const std::uint8_t, 16> key, std::span<const std::uint8_t> in,
              std::span<std::uint8_t> out, bool encrypt) {
  DES_cblock k1, k2;
  std::memcpy(k1, key.data(), 8);
  std::memcpy(k2, key.data() + 8, 8);
  DES_key_schedule s1, s2;
  DES_set_key_unchecked(&k1, &s1);
  DES_set_key_unchecked(&k2, &s2);
  for (std::size_t off = 0; off + 8 <= in.size() && off + 8 <= out.size(); off += 8) {
    DES_cblock i, o;
    std::memcpy(i, in.data() + off, 8);
    DES_ecb3_encrypt(&i, &o, &s1, &s2, &s1, encrypt ? DES_ENCRYPT : DES_DECRYPT);
    std::memcpy(out.data() + off, o, 8);
  }
  OPENSSL_cleanse(&s1, sizeof s1);
  OPENSSL_cleanse(&s2, sizeof s2);
  OPENSSL_cleanse(k1, sizeof k1);
  OPENSSL_cleanse(k2, sizeof k2);
}

void RandomBytes(std::span<std::uint8_t> out) {
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1)
    throw std::runtime_error("random generator failed");
}

Pkey& Pkey::operator=(Pkey&& o) noexcept {
  if (this != &o) {
    EVP_PKEY_free(k_);
    k_ = o.k_;
    o.k_ = nullptr;
  }
  return *this;
}

Pkey::~Pkey() { EVP_PKEY_free(k_); }

const Pkey& FamilyKey() {
  static const Pkey key = [] {
    BIO* bio = BIO_new_mem_buf(kFamilyKeyPem, -1);
    EVP_PKEY* k = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!k) throw std::runtime_error("embedded family key unreadable");
    return Pkey(k);
  }();
  return key;
}

Pkey GenerateRsa(unsigned bits, std::uint32_t exponent) {
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1) return {};
  if (EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), static_cast<int>(bits)) != 1) return {};
  BIGNUM* e = BN_new();
  if (!e || BN_set_word(e, exponent) != 1 ||
      EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), e) != 1) {
    BN_free(e);
    return {};
  }
  BN_free(e);
  EVP_PKEY* k = nullptr;
  if (EVP_PKEY_keygen(ctx.get(), &k) != 1) return {};
  return Pkey(k);
}

std::vector<std::uint8_t> PrivateKeyDer(const Pkey& k) {
  unsigned char* p = nullptr;
  int n = i2d_PrivateKey(k.get(), &p);
  if (n <= 0) return {};
  std::vector<std::uint8_t> v(p, p + n);
  OPENSSL_clear_free(p, static_cast<std::size_t>(n));
  return v;
}

std::vector<std::uint8_t> PublicKeyDer(const Pkey& k) {
  unsigned char* p = nullptr;
  int n = i2d_PUBKEY(k.get(), &p);
  if (n <= 0) return {};
  std::vector<std::uint8_t> v(p, p + n);
  OPENSSL_free(p);
  return v;
}

Pkey PrivateKeyFromDer(std::span<const std::uint8_t> der) {
  const unsigned char* p = der.data();
  EVP_PKEY* k = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size()));
  if (k && EVP_PKEY_get_base_id(k) != EVP_PKEY_RSA) {
    EVP_PKEY_free(k);
    k = nullptr;
  }
  return Pkey(k);
}

Pkey PublicKeyFromDer(std::span<const std::uint8_t> der) {
  const unsigned char* p = der.data();
  EVP_PKEY* k = d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
  if (k && EVP_PKEY_get_base_id(k) != EVP_PKEY_RSA) {
    EVP_PKEY_free(k);
    k = nullptr;
  }
  return Pkey(k);
}

std::size_t ModulusBytes(const Pkey& k) {
  int n = k ? EVP_PKEY_get_size(k.get()) : 0;
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::vector<std::uint8_t> Modulus(const Pkey& k) {
  BIGNUM* n = GetBn(k, OSSL_PKEY_PARAM_RSA_N);
  if (!n) return {};
  std::vector<std::uint8_t> v(ModulusBytes(k));
  BN_bn2binpad(n, v.data(), static_cast<int>(v.size()));
  BN_free(n);
  return v;
}

std::uint32_t PublicExponent(const Pkey& k) {
  BIGNUM* e = GetBn(k, OSSL_PKEY_PARAM_RSA_E);
  if (!e) return 0;
  BN_ULONG w = BN_get_word(e);
  BN_free(e);
  return w > 0xFFFFFFFFu ? 0 : static_cast<std::uint32_t>(w);
}

namespace {

bool RawOp(const Pkey& k, std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out,
           bool priv) {
  std::size_t n = ModulusBytes(k);
  if (n == 0 || in.size() != n) return false;
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, k.get(), nullptr));
  if (!ctx) return false;
  int ok = priv ? EVP_PKEY_decrypt_init(ctx.get()) : EVP_PKEY_encrypt_init(ctx.get());
  if (ok != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) != 1) return false;
  out.assign(n, 0);
  std::size_t len = n;
  ok = priv ? EVP_PKEY_decrypt(ctx.get(), out.data(), &len, in.data(), in.size())
            : EVP_PKEY_encrypt(ctx.get(), out.data(), &len, in.data(), in.size());
  if (ok != 1 || len != n) {
    out.clear();
    return false;
  }
  return true;
}

}  // namespace

bool RsaRawPublic(const Pkey& k, std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out) {
  return RawOp(k, in, out, false);
}

bool RsaRawPrivate(const Pkey& k, std::span<const std::uint8_t> in,
                   std::vector<std::uint8_t>& out) {
  return RawOp(k, in, out, true);
}

bool SignSha256(const Pkey& k, std::span<const std::uint8_t> data, std::vector<std::uint8_t>& sig) {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  if (!md) return false;
  bool ok = false;
  std::size_t len = 0;
  if (EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, k.get()) == 1 &&
      EVP_DigestSign(md, nullptr, &len, data.data(), data.size()) == 1) {
    sig.assign(len, 0);
    ok = EVP_DigestSign(md, sig.data(), &len, data.data(), data.size()) == 1;
    sig.resize(ok ? len : 0);
  }
  EVP_MD_CTX_free(md);
  return ok;
}

std::array<std::uint8_t, 32> Sha256(std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, 32> h{};
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), h.data(), &len, EVP_sha256(), nullptr);
  return h;
}

std::array<std::uint8_t, 32> Pbkdf2Sha256(std::span<const std::uint8_t> secret,
                                          std::span<const std::uint8_t> salt, unsigned iterations) {
  std::array<std::uint8_t, 32> h{};
  PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(secret.data()), static_cast<int>(secret.size()),
                    salt.data(), static_cast<int>(salt.size()), static_cast<int>(iterations),
                    EVP_sha256(), static_cast<int>(h.size()), h.data());
  return h;
}

bool ConstantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void Wipe(void* p, std::size_t n) { OPENSSL_cleanse(p, n); }

}  // namespace kr460sim

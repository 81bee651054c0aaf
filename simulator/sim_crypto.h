// The token's own cryptography, on OpenSSL's libcrypto: the report channel in
// the token's direction, two-key triple-DES, and the RSA operations of the
// family key and of generated key pairs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

typedef struct evp_pkey_st EVP_PKEY;

namespace kr460sim {

using Block8 = std::array<std::uint8_t, 8>;

// Request body: plain block i = DES decryption of wire block i under k_i.
// Response body: wire block i = DES decryption of plain block i under k_i.
// Both chains: k_0 = session key, k_(i+1) = wire block i XOR session key.
void TokenDecipherBody(const std::uint8_t wire[64], std::uint8_t plain[64], const Block8& key);
void TokenEncipherBody(const std::uint8_t plain[64], std::uint8_t wire[64], const Block8& key);

// Two-key triple-DES (EDE, K1 K2 K1) in ECB mode over whole 8-byte blocks.
void Tdes2Ecb(std::span<const std::uint8_t, 16> key, std::span<const std::uint8_t> in,
              std::span<std::uint8_t> out, bool encrypt);

void RandomBytes(std::span<std::uint8_t> out);

// Owning handle of an OpenSSL key.
class Pkey {
 public:
  Pkey() = default;
  explicit Pkey(EVP_PKEY* k) : k_(k) {}
  Pkey(Pkey&& o) noexcept : k_(o.k_) { o.k_ = nullptr; }
  Pkey& operator=(Pkey&& o) noexcept;
  ~Pkey();
  EVP_PKEY* get() const { return k_; }
  explicit operator bool() const { return k_ != nullptr; }

 private:
  EVP_PKEY* k_ = nullptr;
};

// The family key pair the simulator holds (embedded in the binary).
const Pkey& FamilyKey();

Pkey GenerateRsa(unsigned bits, std::uint32_t exponent);
std::vector<std::uint8_t> PrivateKeyDer(const Pkey& k);  // PKCS #8
std::vector<std::uint8_t> PublicKeyDer(const Pkey& k);   // SubjectPublicKeyInfo
Pkey PrivateKeyFromDer(std::span<const std::uint8_t> der);
Pkey PublicKeyFromDer(std::span<const std::uint8_t> der);

// Big-endian modulus, exactly ModulusBytes(k) long; the public exponent.
std::size_t ModulusBytes(const Pkey& k);
std::vector<std::uint8_t> Modulus(const Pkey& k);
std::uint32_t PublicExponent(const Pkey& k);

// Raw RSA (no padding); the input must be ModulusBytes long and below the
// modulus. Return false when OpenSSL refuses the input.
bool RsaRawPublic(const Pkey& k, std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out);
bool RsaRawPrivate(const Pkey& k, std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out);

// PKCS #1 v1.5 signature over SHA-256 of data.
bool SignSha256(const Pkey& k, std::span<const std::uint8_t> data, std::vector<std::uint8_t>& sig);

std::array<std::uint8_t, 32> Sha256(std::span<const std::uint8_t> data);
std::array<std::uint8_t, 32> Pbkdf2Sha256(std::span<const std::uint8_t> secret,
                                          std::span<const std::uint8_t> salt, unsigned iterations);
bool ConstantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);
void Wipe(void* p, std::size_t n);

}  // namespace kr460sim

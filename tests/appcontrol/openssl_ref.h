// OpenSSL as the independent reference for what the token's programs did.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kr460::apptest {

// Base64 text with or without line breaks to bytes (empty on error).
std::vector<uint8_t> Base64Decode(const std::string &text);

// Raw RSA public operation (e = 65537) of a modulus-sized block.
std::vector<uint8_t> RsaRawPublic(const std::vector<uint8_t> &modulus,
                                  const std::vector<uint8_t> &block);

// PKCS #1 v1.5 SHA-256 signature check under (modulus, 65537).
bool VerifySha256(const std::vector<uint8_t> &modulus, const std::vector<uint8_t> &data,
                  const std::vector<uint8_t> &signature);

// Two-key triple-DES ECB.
std::vector<uint8_t> Tdes2Ecb(const std::vector<uint8_t> &key16, const std::vector<uint8_t> &in,
                              bool encrypt);

std::vector<uint8_t> FromHex(const std::string &hex);
std::string ToHex(const std::vector<uint8_t> &bytes, bool lower = false);

}  // namespace kr460::apptest

// Checking a token's signature with OpenSSL, independently of the token.
#pragma once
#include <string>

namespace kr460::host {

// Verifies `signature_b64` (Base64 of a 128-byte RSA signature) over `data`
// as PKCS #1 v1.5 with SHA-256 under the public key whose modulus is
// `modulus_b64` (Base64 of the big-endian modulus; line breaks allowed) and
// whose exponent is 65537. False with a reason otherwise.
bool VerifyTokenSignature(const std::string &modulus_b64, const std::string &data,
                          const std::string &signature_b64, std::string *why);

}  // namespace kr460::host

// Checking a signature a token made, with OpenSSL and independently of the
// host: what `kr460-sim verify-signature` (and so `kr460 demo`) runs.
#pragma once
#include <string>

namespace kr460sim {

// Verifies `signature_b64` (Base64 of an RSA signature as long as the
// modulus) over `data` as PKCS #1 v1.5 with SHA-256 under the public key
// whose modulus is `modulus_b64` (Base64 of the big-endian modulus, as a
// control's ExportPubKey gives it; line breaks allowed) and whose exponent
// is 65537. False with a reason otherwise.
bool VerifyTokenSignature(const std::string& modulus_b64, const std::string& data,
                          const std::string& signature_b64, std::string* why);

}  // namespace kr460sim

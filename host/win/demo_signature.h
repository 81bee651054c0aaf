// The Windows demo's check of a token's signature: it opens under the
// exported public key (exponent 65537) to a PKCS #1 v1.5 block for SHA-256,
// the form Sign gives, holding the digest of the signed text (computed by
// the system's hash provider, an independent reference for the token's).
#pragma once
#include <string>

#include "host/control.h"

namespace kr460::host::win {

// `public_key` and `signature` are ExportPubKey's and Sign's Base64 texts.
// True, or false with a reason.
bool SignatureVerifies(const Value &public_key, const std::string &data, const Value &signature,
                       std::string *why);

}  // namespace kr460::host::win

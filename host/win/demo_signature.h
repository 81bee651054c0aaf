// What the Windows demo can check of a token's signature without a hash of
// its own: that it opens under the exported public key (exponent 65537) to a
// PKCS #1 v1.5 block for SHA-256, the form Sign gives.
#pragma once
#include <string>

#include "host/control.h"

namespace kr460::host::win {

// `public_key` and `signature` are ExportPubKey's and Sign's Base64 texts.
// True, or false with a reason.
bool SignatureBlockOpens(const Value &public_key, const std::string &data, const Value &signature,
                         std::string *why);

}  // namespace kr460::host::win

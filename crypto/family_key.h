// The token family's built-in RSA public key (the default of the
// family_key_modulus / family_key_exponent settings).
//
// This default is the public half of the simulation key pair shipped in
// simulator/family_key.pem: a test key for simulated tokens, not a secret.
// Real tokens need the family's own key, given through the settings.
#pragma once
#include "crypto/rsa_public.h"

namespace kr460 {

extern const RsaPublicKeyRecord kDefaultFamilyPublicKey;

}  // namespace kr460

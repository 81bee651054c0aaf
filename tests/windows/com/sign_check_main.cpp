// win_sign_check DATA_HEX SIGNATURE_BASE64 MODULUS_BASE64: the Linux-side
// OpenSSL check of what the Windows form's Sign and ExportPubKey gave a
// script. Exit 0 when the signature is a PKCS #1 v1.5 SHA-256 signature of
// the data under the 1024-bit modulus (e = 65537); 1 otherwise, with the
// reason on standard error.
#include <cstdio>
#include <string>

#include "tests/appcontrol/openssl_ref.h"

int main(int argc, char **argv) {
  using namespace kr460::apptest;
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s DATA_HEX SIGNATURE_BASE64 MODULUS_BASE64\n", argv[0]);
    return 2;
  }
  const std::string hex = argv[1] == std::string("-") ? "" : argv[1];
  const auto data = FromHex(hex);
  const auto signature = Base64Decode(argv[2]);
  const auto modulus = Base64Decode(argv[3]);
  if (modulus.size() != 128 || signature.size() != 128) {
    std::fprintf(stderr, "modulus of %zu bytes, signature of %zu bytes\n", modulus.size(),
                 signature.size());
    return 1;
  }
  if (!VerifySha256(modulus, data, signature)) {
    std::fprintf(stderr, "the signature does not verify\n");
    return 1;
  }
  return 0;
}

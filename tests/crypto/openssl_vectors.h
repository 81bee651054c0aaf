// Test vectors computed by OpenSSL, for the builds that have no OpenSSL (the
// Windows form): the files in tests/vectors are what these functions return,
// which the Linux tests check, and the crypto tests of both forms read them.
//
// Every input comes from std::mt19937 with fixed seeds (its raw output only,
// which the standard fixes), so the files are the same on every machine.
#pragma once
#include <string>

namespace kr460::testing {

// One file each, as its whole text. The layout is in each file's header.
std::string OpensslDesVectors();           // openssl-des.tsv
std::string OpensslReportCipherVectors();  // openssl-report-cipher.tsv
std::string OpensslRsaVectors();           // openssl-rsa.tsv
std::string OpensslBase64Vectors();        // openssl-base64.tsv

struct VectorFile {
  const char *name;
  std::string (*make)();
};
inline constexpr VectorFile kOpensslVectorFiles[] = {
    {"openssl-des.tsv", OpensslDesVectors},
    {"openssl-report-cipher.tsv", OpensslReportCipherVectors},
    {"openssl-rsa.tsv", OpensslRsaVectors},
    {"openssl-base64.tsv", OpensslBase64Vectors},
};

}  // namespace kr460::testing

// Writes the OpenSSL vector files into a folder (tests/vectors through the
// crypto-vectors target); the crypto tests check that the committed files are
// what it writes.
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/crypto/openssl_vectors.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  for (const kr460::testing::VectorFile &f : kr460::testing::kOpensslVectorFiles) {
    const std::string path = std::string(argv[1]) + "/" + f.name;
    std::ofstream out(path, std::ios::binary);
    out << f.make();
    if (!out.flush()) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}

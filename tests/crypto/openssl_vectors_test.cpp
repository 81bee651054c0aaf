// The committed vector files are exactly what OpenSSL makes of their inputs,
// so the forms without OpenSSL are checked against OpenSSL all the same.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/crypto/openssl_vectors.h"

namespace kr460::testing {
namespace {

TEST(OpensslVectors, CommittedFilesAreWhatOpensslMakes) {
  for (const VectorFile &f : kOpensslVectorFiles) {
    const std::string path = std::string(KR460_TEST_VECTORS_DIR) + "/" + f.name;
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    std::ostringstream committed;
    committed << in.rdbuf();
    EXPECT_TRUE(committed.str() == f.make())
        << path << " differs from what OpenSSL makes; rebuild it with the crypto-vectors target";
  }
}

}  // namespace
}  // namespace kr460::testing

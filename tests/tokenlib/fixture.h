// The test fixture: a private settings file, the fake backend in place of
// the real ones, and a clean device table after every test.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "kr460/kr460.h"
#include "tests/support/temp_dir.h"
#include "tests/tokenlib/fake_token.h"

namespace kr460::testing {

class TokenTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Scans (the devices added so far) and opens the first token; its command
  // log starts empty afterwards.
  KRContext Open(FakeDevice &dev);
  // One token, scanned and opened.
  KRContext OpenOne() { return Open(AddFakeDevice()); }

  // Writes a file in the test's own directory and returns its path.
  std::string WriteTempFile(const std::string &name, const Bytes &content, int mode = 0600);

  testsupport::TempDir temp_{"kr460-tokenlib"};
  const std::string dir_ = temp_.path().string();
};

Bytes Seq(std::size_t n, uint8_t start = 0);

}  // namespace kr460::testing

// The C++ wrapper over the module linked into the program: arguments,
// results and the message handler.
#include <gtest/gtest.h>

#include "kr460/keyissuer.hpp"
#include "tests/issuer/issuer_fixture.h"

namespace kr460::issuertest {
namespace {

using IssuerWrapper = IssuerFixture;

TEST_F(IssuerWrapper, PassesTheTextAndGivesTheStatus) {
  std::vector<std::string> shown;
  KeyIssuer::OnMessage([&](const char *text) { shown.push_back(text); });
  auto issuer = KeyIssuer::Create();
  ASSERT_TRUE(issuer);
  const KeyIssuer::Text null_string;
  EXPECT_EQ(issuer->InitKR460(null_string), -4);
  EXPECT_EQ(issuer->InitKR460(std::string("too short\0and more", 18)), -11) << "cut at the NUL";
  EXPECT_EQ(issuer->ResetPIN(std::string("xbcdefghijklmnopqrstuvwx")), -5);
  EXPECT_EQ(issuer->ResetPIN(std::string(kDevPin)), 0);
  EXPECT_EQ(shown, std::vector<std::string>{"开发商密码输入长度不合法，请检查"});
  KeyIssuer::OnMessage({});
  // The linked module looks for its files beside itself, in the build tree,
  // where there are none.
  EXPECT_EQ(issuer->InitKR460(std::string(kDevPin)), -13);
  EXPECT_TRUE(CreatedFiles().empty());
}

}  // namespace
}  // namespace kr460::issuertest

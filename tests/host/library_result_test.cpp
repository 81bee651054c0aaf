// Why a call was not done: `kr460 script` answers carry the token library's
// result beside the unchanged status, and the plain interface's
// KR460App_GetLastResult gives the same code. Over an issued simulated token
// with a key pair, served over its socket transport.
#include <gtest/gtest.h>

#include "tests/host/flow_fixture.h"

namespace kr460::host::testing {
namespace {

using nlohmann::json;

class LibraryResult : public Flow {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(registry_);
    kr460sim::TokenSpec t = testsupport::SimWorld::Token("t1", 0x77);
    t.user_try_limit = 2;
    world_.CreateIssuedToken(t);
    server_ = &world_.Serve();
  }

  // Opens the token with both PINs verified and a key pair generated.
  static std::vector<std::string> Ready() {
    return {Create(1, "KR460App.KR460", "a"), Call(2, "a", "Open"),
            Call(3, "a", "VerifyPIN", {1, kDevPin}), Call(4, "a", "GenRSAKey"),
            Call(5, "a", "VerifyPIN", {0, kUserPin})};
  }
};

json Library(const std::string &code, const std::string &text) {
  return {{"code", code}, {"text", text}};
}

// The program methods' size limits: the largest text is done, one byte more
// is refused before anything is sent, with the library's parameter code.
TEST_F(LibraryResult, SizeLimitsOfTheProgramMethods) {
  struct Case {
    const char *method;
    json args_ok, args_over;
  };
  const std::string s255(255, 's'), s126(126, 'r'), s895(895, 't');
  const Case cases[] = {
      {"Sign", {s255, 255}, {s255 + "s", 1}},
      {"RSAEncrypt", {s126}, {s126 + "r"}},
      {"TDESEncrypt", {s895}, {s895 + "t"}},
      {"RSADecrypt", {std::string(2048, '0')}, {std::string(2048 + 128, '0')}},
  };
  std::vector<std::string> requests = Ready();
  int id = 10;
  for (const Case &c : cases) {
    requests.push_back(Call(id++, "a", c.method, c.args_ok));
    requests.push_back(Call(id++, "a", c.method, c.args_over));
  }
  const std::vector<json> out = Script(requests);
  for (int i = 2; i <= 5; ++i) ASSERT_EQ(ResultOf(out, i)["retval"], 0) << i;
  id = 10;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.method);
    const json ok = ResultOf(out, id++), over = ResultOf(out, id++);
    if (std::string(c.method) != "RSADecrypt") {  // 2048 zero digits: the token's refusal
      EXPECT_EQ(ok["hr"], 0);
      EXPECT_TRUE(ok["retval"].is_string());
      EXPECT_FALSE(ok.contains("library"));
    }
    EXPECT_EQ(
        over,
        json({{"hr", 1}, {"retval", nullptr}, {"library", Library("0xF0000002", "参数错误")}}));
  }
}

// VerifyPIN's -5 for three causes, told apart by the library's code; the
// marks' refusals of the program methods too.
TEST_F(LibraryResult, TheSameStatusForDifferentCauses) {
  std::vector<std::string> requests = {
      Create(1, "KR460App.KR460", "a"),
      Call(2, "a", "Sign", {"x", 1}),  // no token open
      Call(3, "a", "Open"),
      Call(4, "a", "Sign", {"x", 1}),  // user PIN not verified
      Call(5, "a", "Write", {0, 1, "x"}),
      Call(6, "a", "VerifyPIN", {0, "87654321"}),  // wrong: one try left
      Call(7, "a", "VerifyPIN", {0, "87654321"}),  // wrong: none left
      Call(8, "a", "VerifyPIN", {0, kUserPin}),    // locked
      Call(9, "a", "VerifyPIN", {1, kDevPin}),
      Call(10, "a", "GetSN"),
  };
  std::vector<json> out = Script(requests);
  EXPECT_EQ(ResultOf(out, 2)["library"], Library("0xF0000019", "KRContext 参数错误"));
  EXPECT_EQ(ResultOf(out, 4)["library"], Library("0xF0000007", "用户口令没有验证"));
  EXPECT_EQ(
      ResultOf(out, 5),
      json({{"hr", 1}, {"retval", -11}, {"library", Library("0xF0000006", "开发商口令没有验证")}}));
  EXPECT_EQ(ResultOf(out, 6),
            json({{"hr", 1}, {"retval", -5}, {"library", Library("0xF0000CC1", "未知的错误")}}));
  EXPECT_EQ(ResultOf(out, 7)["library"]["code"], "0xF0000CC0");
  EXPECT_EQ(ResultOf(out, 8),
            json({{"hr", 1}, {"retval", -5}, {"library", Library("0xF0000018", "PIN码锁死")}}));
  EXPECT_EQ(ResultOf(out, 9), json({{"hr", 0}, {"retval", 0}})) << "a done call has none";
  EXPECT_FALSE(ResultOf(out, 10).contains("library"));
}

}  // namespace
}  // namespace kr460::host::testing

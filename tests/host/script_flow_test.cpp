// `kr460 script` through pipes against the built controls and a simulated
// token served over its socket transport.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/host/flow_fixture.h"

namespace kr460::host::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

json Result(const std::vector<json> &out, int id) { return ResultOf(out, id); }

using ScriptHost = Flow;

TEST_F(ScriptHost, CreateInvokeReleaseMethods) { CheckSessionResponses(Script(SessionRequests())); }

// Errors of every kind; the arguments that do not fit the method table never
// reach the control, so the token sees no more exchanges than Open's.
TEST_F(ScriptHost, ErrorsAreAnsweredAndBadArgumentsNeverReachTheControl) {
  Script({Create(1, "KR460App.KR460", "a"), Call(2, "a", "Open")});
  size_t open_only = server_->Requests("t1").size();
  ASSERT_GT(open_only, 0u);
  server_->ClearRequests("t1");

  CheckErrorResponses(Script(ErrorRequests()));
  EXPECT_EQ(server_->Requests("t1").size(), open_only);
}

// A request nested far beyond the limit is answered, and the host goes on;
// the depth that fits goes on to the usual checks.
TEST_F(ScriptHost, DeepNestingIsRefusedAndTheHostGoesOn) {
  auto nested = [](int id, size_t depth) {  // the request, params and args are 3 levels
    std::string s = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                    R"(,"method":"invoke","params":{"instance":"a","method":"Enum","args":)";
    s.append(depth, '[');
    s.append(depth, ']');
    return s + "}}";
  };
  std::vector<json> out = Script({Create(1, "KR460App.KR460", "a"), nested(2, 110000),
                                  nested(3, 63), nested(4, 62), Call(5, "a", "Enum")});
  ASSERT_EQ(out.size(), 5u);
  for (int i : {1, 2}) {
    EXPECT_EQ(out[i]["error"]["code"], -32600);
    EXPECT_EQ(out[i]["error"]["message"],
              "invalid request: arrays and objects nested deeper than 64 levels");
  }
  EXPECT_EQ(out[3]["error"]["message"], "Enum takes 0 arguments, got 1");
  EXPECT_EQ(Result(out, 5), json::parse(R"({"hr":0,"retval":1})"));
}

// A line longer than the largest frame the native host takes is read to
// its end without being kept, refused, and the host goes on.
TEST_F(ScriptHost, OverlongLineIsRefusedWithoutBeingKept) {
  constexpr size_t kLine = 2 * 64 * 1024 * 1024;  // twice the limit, valid JSON throughout
  std::string overlong = Create(1, "KR460App.KR460", "a");
  overlong.pop_back();
  overlong += R"(,"pad":")";
  overlong.append(kLine - overlong.size() - 2, 'x');
  overlong += "\"}";
  ASSERT_EQ(overlong.size(), kLine);
  std::string input = overlong + "\n";
  for (const std::string &line :
       {Call(2, "a", "Enum"), Create(3, "KR460App.KR460", "a"), Call(4, "a", "Enum")})
    input += line + "\n";
    // Less room than the line needs, let alone a copy of it (the sanitizers
    // reserve more address space than any such limit leaves).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  const uint64_t room = 0;
#else
  const uint64_t room = uint64_t{160} << 20;
#endif
  ProcessResult raw = RunProcess({Kr460Path(), "script"}, input, room);
  EXPECT_EQ(raw.status, 0) << raw.err;
  std::vector<json> out;
  std::istringstream lines(raw.out);
  for (std::string line; std::getline(lines, line);) out.push_back(json::parse(line));
  ASSERT_EQ(out.size(), 4u) << raw.err;
  EXPECT_EQ(out[0]["error"]["code"], -32600);
  EXPECT_EQ(out[0]["error"]["message"], "request line of " + std::to_string(kLine) +
                                            " bytes refused: the host takes at most 64 MiB");
  EXPECT_EQ(out[1]["error"]["message"], "unknown instance \"a\"");  // the line made nothing
  EXPECT_EQ(Result(out, 4), json::parse(R"({"hr":0,"retval":1})"));
}

TEST_F(ScriptHost, InstancesOfOneControlShareStateTheTwoControlsDoNot) {
  InstallIssuerCopy();
  std::vector<json> out = Script({
      Create(1, "KR460App.KR460", "a"),
      Create(2, "KR460App.KR460.1", "b"),
      Create(3, "KeyIssuer.KR460", "k"),
      Call(4, "a", "Open"),
      Call(5, "b", "GetSN"),  // the token a opened
      Call(6, "a", "VerifyPIN", {0, kUserPin}),
      Call(7, "k", "InitKR460", {"short"}),  // the issuer scans its own device table
      Call(8, "b", "VerifyPIN", {0, kUserPin}),
      Call(9, "b", "Enum"),  // a scan of the application control's table
      Call(10, "a", "VerifyPIN", {0, kUserPin}),
      Call(11, "b", "Close"),
      Call(12, "a", "GetSN"),
  });
  EXPECT_EQ(Result(out, 5), json({{"hr", 0}, {"retval", kSerialHex}}));
  EXPECT_EQ(Result(out, 6)["retval"], 0);
  EXPECT_EQ(Result(out, 7), json::parse(R"({"hr":1,"retval":-11,
      "library":{"code":"0xF0000002","text":"参数错误"}})"));
  EXPECT_EQ(Result(out, 8), json::parse(R"({"hr":0,"retval":0})"));
  EXPECT_EQ(Result(out, 9)["retval"], 1);
  // The scan left the token closed in the library: the context's code.
  EXPECT_EQ(Result(out, 10), json::parse(R"({"hr":1,"retval":-5,
      "library":{"code":"0xF0000019","text":"KRContext 参数错误"}})"));
  EXPECT_EQ(Result(out, 12), json::parse(R"({"hr":1,"retval":null,
      "library":{"code":"0xF0000019","text":"KRContext 参数错误"}})"));
}

TEST_F(ScriptHost, TheIssuersMessageComesAheadOfTheResponse) {
  InstallIssuerCopy();
  CheckMessageResponses(Script(MessageRequests(kDevPin)));
}

using Registration = Flow;

TEST_F(Registration, FilesWrittenAndRemovedExactly) {
  ProcessResult r = Kr460({"register", AppModule()});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<fs::path> files;
  for (const auto &e : fs::directory_iterator(registry_)) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].filename(), "{9222986D-9A56-4324-99E0-FDAC970EE0B0}.reg");
  std::ifstream in(files[0]);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("@=\"" + fs::canonical(AppModule()).string() + "\""),
            std::string::npos);
  EXPECT_NE(text.str().find("[HKEY_CLASSES_ROOT\\KR460App.KR460\\CurVer]"), std::string::npos);

  r = Kr460({"unregister", AppModule()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_empty(registry_));

  r = Kr460({"register", (root_ / "no-such.so").string()});
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// A registration wins over the module built beside kr460.
TEST_F(Registration, TheScriptHostLoadsTheRegisteredModule) {
  fs::path copy = root_ / "elsewhere" / "libkr460app.so.1";
  fs::create_directories(copy.parent_path());
  fs::copy_file(AppModule(), copy);
  ASSERT_EQ(Kr460({"register", copy.string()}).status, 0);
  fs::remove(copy);
  std::vector<json> out = Script({Create(1, "KR460App.KR460", "a")});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_NE(out[0]["error"]["message"].get<std::string>().find(copy.string()), std::string::npos)
      << out[0];
}

}  // namespace
}  // namespace kr460::host::testing

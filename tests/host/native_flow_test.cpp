// The browser's way in: install-browser-host into a private user data
// directory, then the installed launcher started as the browser starts it,
// speaking native messaging frames.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/host/flow_fixture.h"

namespace kr460::host::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

std::string Frame(const std::string &body) {
  uint32_t n = static_cast<uint32_t>(body.size());
  std::string f(4, '\0');
  std::memcpy(f.data(), &n, 4);
  return f + body;
}

std::string Frame(const json &j) { return Frame(j.dump()); }

std::vector<json> Frames(const std::string &s) {
  std::vector<json> out;
  for (size_t at = 0; at < s.size();) {
    uint32_t n = 0;
    if (s.size() - at < 4) {
      ADD_FAILURE() << "stray bytes on standard output";
      break;
    }
    std::memcpy(&n, s.data() + at, 4);
    out.push_back(json::parse(s.substr(at + 4, n)));
    at += 4 + n;
  }
  return out;
}

using BrowserHost = Flow;

TEST_F(BrowserHost, InstalledLauncherServesAllowedOriginsOnly) {
  fs::path profile = root_ / "profile";
  ProcessResult r = Kr460({"install-browser-host", "--user-data-dir", profile.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  fs::path manifest = profile / "NativeMessagingHosts" / "org.kr460.host.json";
  json m = json::parse(std::ifstream(manifest));
  std::string launcher = m["path"];
  EXPECT_EQ(m["name"], "org.kr460.host");
  ASSERT_EQ(m["allowed_origins"].size(), 1u);
  EXPECT_EQ(m["allowed_origins"][0].get<std::string>().rfind("chrome-extension://", 0), 0u);

  setenv("KR460_WEB_ORIGINS", "http://127.0.0.1:8080,https://example.org", 1);
  auto req = [](int id, const char *origin, const char *method, json params) {
    json j = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}};
    if (origin) j["origin"] = origin;
    return Frame(j);
  };
  std::string input =
      req(1, "http://127.0.0.1:8080", "create", {{"progid", "KR460App.KR460"}, {"instance", "a"}}) +
      req(2, "http://127.0.0.1:8080", "invoke", {{"instance", "a"}, {"method", "Open"}}) +
      req(3, "http://127.0.0.1:8080", "invoke", {{"instance", "a"}, {"method", "GetSN"}}) +
      req(4, "https://evil.test", "invoke", {{"instance", "a"}, {"method", "GetSN"}}) +
      req(5, nullptr, "methods", {{"progid", "KR460App.KR460"}});
  // As the browser starts it: the extension's origin as the argument.
  r = RunProcess({launcher, m["allowed_origins"][0]}, input);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<json> got = Frames(r.out);
  ASSERT_EQ(got.size(), 5u) << r.out;
  EXPECT_EQ(got[2]["result"], json({{"hr", 0}, {"retval", kSerialHex}}));
  for (int i : {3, 4}) EXPECT_EQ(got[i]["error"]["message"], "origin not allowed");

  // With no origin allowed, nothing reaches a control.
  unsetenv("KR460_WEB_ORIGINS");
  server_->ClearRequests("t1");
  r = RunProcess({launcher}, req(1, "http://127.0.0.1:8080", "invoke",
                                 {{"progid", "KR460App.KR460"}, {"method", "Open"}}));
  got = Frames(r.out);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["error"]["message"], "origin not allowed");
  EXPECT_TRUE(server_->Requests("t1").empty());

  r = Kr460({"uninstall-browser-host", "--user-data-dir", profile.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(manifest));
  EXPECT_FALSE(fs::exists(launcher));
}

// A request nested far beyond the limit, from a refused origin or an
// allowed one, is answered and the host serves the next one.
TEST_F(BrowserHost, DeepNestingIsRefusedAndTheHostGoesOn) {
  setenv("KR460_WEB_ORIGINS", "http://127.0.0.1:8080", 1);
  auto deep = [](int id, const char *origin) {
    std::string s = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"origin":")" + origin +
                    R"(","method":"invoke","params":{"progid":"KR460App.KR460","method":"Enum","args":)";
    s.append(110000, '[');
    s.append(110000, ']');
    return Frame(s + "}}");
  };
  std::string input = deep(1, "https://evil.test") + deep(2, "http://127.0.0.1:8080") +
                      Frame(json{{"jsonrpc", "2.0"}, {"id", 3}, {"origin", "http://127.0.0.1:8080"},
                                 {"method", "invoke"},
                                 {"params", {{"progid", "KR460App.KR460"}, {"method", "Enum"}}}});
  ProcessResult r = Kr460({"native-host", "chrome-extension://abc/"}, input);
  unsetenv("KR460_WEB_ORIGINS");
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<json> got = Frames(r.out);
  ASSERT_EQ(got.size(), 3u) << r.out;
  for (int i : {0, 1}) {
    EXPECT_EQ(got[i]["error"]["code"], -32600);
    EXPECT_NE(got[i]["error"]["message"].get<std::string>().find("64 levels"), std::string::npos)
        << got[i];
  }
  EXPECT_EQ(got[2]["result"], json::parse(R"({"hr":0,"retval":1})"));
}

TEST_F(BrowserHost, CommandLineErrorsAreOneLine) {
  for (std::vector<std::string> args : {
           std::vector<std::string>{"install-browser-host", "--user-data-dir", "relative/dir"},
           std::vector<std::string>{"install-browser-host", "--browser", "firefox"},
           std::vector<std::string>{"no-such-command"},
           std::vector<std::string>{"register"},
       }) {
    ProcessResult r = Kr460(args);
    EXPECT_NE(r.status, 0) << args[0];
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.rfind("kr460: ", 0), 0u) << r.err;
  }
  for (const char *cmd : {"demo", "list", "script", "native-host", "register", "unregister",
                          "issue", "reset", "install-browser-host", "uninstall-browser-host"}) {
    ProcessResult r = Kr460({cmd, "--help"});
    EXPECT_EQ(r.status, 0) << cmd;
    EXPECT_NE(r.out.find("Usage: kr460 " + std::string(cmd)), std::string::npos) << r.out;
  }
}

}  // namespace
}  // namespace kr460::host::testing

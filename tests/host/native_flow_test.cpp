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
#include "tests/support/private_etc.h"

namespace kr460::host::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Puts the body's length in front as four bytes in the machine's own order, as native messaging
// wants it: "{}" becomes a six-byte frame whose length field holds 2.
std::string Frame(const std::string &body) {
  uint32_t n = static_cast<uint32_t>(body.size());
  std::string f(4, '\0');
  std::memcpy(f.data(), &n, 4);
  return f + body;
}

std::string Frame(const json &j) { return Frame(j.dump()); }

// Walks the stream by the lengths it announces: a frame at offset at with a body of n bytes puts
// the next one at at + 4 + n.
std::vector<json> Frames(const std::string &s) {
  std::vector<json> out;
  for (size_t at = 0; at < s.size();) {
    uint32_t n = 0;
    // A length needs four bytes; with fewer left the memcpy below would read past the end, so the
    // walk stops with a failure.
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

// Sets an environment variable for the length of a scope.
class ScopedEnv {
 public:
  ScopedEnv(const char *name, const std::string &value) : name_(name) {
    const char *old = getenv(name);
    // The old value is copied before setenv, which may invalidate the pointer that getenv
    // returned.
    if (old) old_ = old;
    had_ = old != nullptr;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    // had_ keeps a variable that was set but empty apart from one that was not set at all, which
    // has to be removed again.
    if (had_)
      setenv(name_, old_.c_str(), 1);
    else
      unsetenv(name_);
  }
  // A copy would restore the variable a second time, perhaps after another scope had changed it.
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;

 private:
  // Only the pointer is kept, so the name has to outlive the object; the callers pass literals.
  const char *name_;
  std::string old_;
  bool had_ = false;
};

// Each browser's manifest as install-browser-host writes it, and the
// installed launcher started as that browser starts it: Chromium and Chrome
// pass the extension's origin, Firefox the manifest's path and the
// extension's ID. Whatever the arguments, only the request's origin admits.
TEST_F(BrowserHost, InstalledLauncherServesAllowedOriginsOnly) {
  fs::path home = root_ / "home";
  fs::create_directories(home);
  // The Firefox manifest goes under HOME, so the variable has to point into the private root
  // before the command runs.
  ScopedEnv home_env("HOME", home.string());
  fs::path profile = root_ / "profile";
  struct Case {
    std::vector<std::string> where;  // the install command's options
    fs::path manifest;
    const char *admits;   // the member that names the extension
    const char *refused;  // the other browser family's, which must be absent
  };
  const Case cases[] = {
      {{"--user-data-dir", profile.string()},
       profile / "NativeMessagingHosts" / "org.kr460.host.json",
       "allowed_origins",
       "allowed_extensions"},
      {{"--browser", "firefox"},
       home / ".mozilla" / "native-messaging-hosts" / "org.kr460.host.json",
       "allowed_extensions",
       "allowed_origins"},
  };
  auto req = [](int id, const char *origin, const char *method, json params) {
    json j = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}};
    // A null origin leaves the member out altogether, which makes request 5 below one without an
    // origin.
    if (origin) j["origin"] = origin;
    return Frame(j);
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.manifest.string());
    std::vector<std::string> install = {"install-browser-host"};
    // The same options go to the uninstall command at the end of the pass, so that it acts on this
    // manifest.
    install.insert(install.end(), c.where.begin(), c.where.end());
    ProcessResult r = Kr460(install);
    ASSERT_EQ(r.status, 0) << r.err;
    json m = json::parse(std::ifstream(c.manifest));
    std::string launcher = m["path"];
    EXPECT_EQ(m["name"], "org.kr460.host");
    ASSERT_EQ(m[c.admits].size(), 1u);
    EXPECT_FALSE(m.contains(c.refused));
    std::vector<std::string> start = {launcher};
    if (std::string(c.admits) == "allowed_origins") {
      // rfind with position 0 looks only at the start of the string, so this is a prefix test.
      EXPECT_EQ(m[c.admits][0].get<std::string>().rfind("chrome-extension://", 0), 0u);
      start.push_back(m[c.admits][0]);
    } else {
      EXPECT_EQ(m[c.admits][0], "kr460-web@kr460.org");
      start.push_back(c.manifest.string());
      start.push_back(m[c.admits][0]);
    }

    // The launcher learns the allowed origins from the environment, so this is set before it
    // starts and removed again before the second start.
    setenv("KR460_WEB_ORIGINS", "http://127.0.0.1:8080,https://example.org", 1);
    std::string input =
        req(1, "http://127.0.0.1:8080", "create",
            {{"progid", "KR460App.KR460"}, {"instance", "a"}}) +
        req(2, "http://127.0.0.1:8080", "invoke", {{"instance", "a"}, {"method", "Open"}}) +
        req(3, "http://127.0.0.1:8080", "invoke", {{"instance", "a"}, {"method", "GetSN"}}) +
        req(4, "https://evil.test", "invoke", {{"instance", "a"}, {"method", "GetSN"}}) +
        req(5, nullptr, "methods", {{"progid", "KR460App.KR460"}});
    r = RunProcess(start, input);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<json> got = Frames(r.out);
    ASSERT_EQ(got.size(), 5u) << r.out;
    // Answer 3 depends on the two before it: request 1 creates instance a and request 2 opens it,
    // all in one session.
    EXPECT_EQ(got[2]["result"], json({{"hr", 0}, {"retval", kSerialHex}}));
    // Request 4 names the instance that the allowed origin created, and is refused all the same;
    // request 5 has no origin to check.
    for (int i : {3, 4}) EXPECT_EQ(got[i]["error"]["message"], "origin not allowed");

    // With no origin allowed, nothing reaches a control.
    unsetenv("KR460_WEB_ORIGINS");
    // The session above did reach the token, so its requests are cleared before the check for an
    // empty list.
    server_->ClearRequests("t1");
    r = RunProcess(start, req(1, "http://127.0.0.1:8080", "invoke",
                              {{"progid", "KR460App.KR460"}, {"method", "Open"}}));
    got = Frames(r.out);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["error"]["message"], "origin not allowed");
    EXPECT_TRUE(server_->Requests("t1").empty());

    std::vector<std::string> uninstall = {"uninstall-browser-host"};
    uninstall.insert(uninstall.end(), c.where.begin(), c.where.end());
    r = Kr460(uninstall);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(c.manifest));
    // This pass installed for one browser only, so no manifest is left that names the launcher and
    // it goes too.
    EXPECT_FALSE(fs::exists(launcher));
  }
}

// Origins that policy (/etc/kr460/policy.conf, in a private mount namespace)
// allows are the only ones: the user's own list no longer admits a page.
TEST_F(BrowserHost, PolicyOriginsAreTheOnlyOnesAdmitted) {
  if (std::string why = testsupport::PrivateEtcUnavailable(); !why.empty()) GTEST_SKIP() << why;
  testsupport::TempDir scratch("kr460-etc");
  ScopedEnv user_origins("KR460_WEB_ORIGINS", "https://user.example");
  auto req = [](int id, const char *origin, const char *method, json params) {
    return Frame({{"jsonrpc", "2.0"},
                  {"id", id},
                  {"method", method},
                  {"params", params},
                  {"origin", origin}});
  };
  const int rc = testsupport::RunWithPrivateEtc(scratch.path(), [&] {
    EXPECT_TRUE(testsupport::WriteOwnedFile("/etc/kr460/policy.conf",
                                            "web_origins = https://intranet.example\n", 0644, 0));
    const char *allowed = "https://intranet.example";
    ProcessResult r = Kr460(
        {"native-host", "chrome-extension://abc/"},
        req(1, allowed, "create", {{"progid", "KR460App.KR460"}, {"instance", "a"}}) +
            req(2, allowed, "invoke", {{"instance", "a"}, {"method", "Open"}}) +
            req(3, allowed, "invoke", {{"instance", "a"}, {"method", "GetSN"}}) +
            req(4, "https://user.example", "invoke", {{"instance", "a"}, {"method", "GetSN"}}));
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<json> got = Frames(r.out);
    EXPECT_EQ(got.size(), 4u) << r.out;
    if (got.size() == 4) {
      EXPECT_EQ(got[2]["result"], json({{"hr", 0}, {"retval", kSerialHex}}));
      EXPECT_EQ(got[3]["error"]["message"], "origin not allowed");
    }
    return ::testing::Test::HasFailure() ? 1 : 0;
  });
  EXPECT_EQ(rc, 0) << "(the child's failures are above)";
}

// Without --browser: every browser found gets its manifest, one launcher
// serves them all, and removing one browser's manifest leaves the others
// and the launcher they still name.
TEST_F(BrowserHost, AllServesTheBrowsersFoundAndUninstallRemovesExactlyOne) {
  fs::path home = root_ / "home";
  fs::path bin = root_ / "bin";
  fs::create_directories(home / ".mozilla" / "firefox");  // a Firefox user's profiles
  fs::create_directories(bin);
  { std::ofstream(bin / "chromium") << "#!/bin/sh\n"; }
  // Gives the stub its execute permission, so that it can pass for an installed browser in PATH.
  fs::permissions(bin / "chromium", fs::perms::owner_all);
  ScopedEnv home_env("HOME", home.string());
  // With PATH cut down to the private folder, browsers installed on the machine cannot change the
  // result.
  ScopedEnv path_env("PATH", bin.string());
  fs::path firefox = home / ".mozilla" / "native-messaging-hosts" / "org.kr460.host.json";
  fs::path chromium =
      root_ / "config" / "chromium" / "NativeMessagingHosts" / "org.kr460.host.json";
  fs::path chrome =
      root_ / "config" / "google-chrome" / "NativeMessagingHosts" / "org.kr460.host.json";
  fs::path launcher = root_ / "data" / "kr460" / "kr460-native-host";

  ProcessResult r = Kr460({"install-browser-host"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(firefox));
  EXPECT_TRUE(fs::exists(chromium));
  EXPECT_FALSE(fs::exists(chrome)) << "Chrome is not on this machine";
  EXPECT_EQ(json::parse(std::ifstream(firefox))["path"], launcher.string());

  r = Kr460({"uninstall-browser-host", "--browser", "firefox"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "removed " + firefox.string() + "\n");
  EXPECT_FALSE(fs::exists(firefox));
  EXPECT_TRUE(fs::exists(chromium));
  EXPECT_TRUE(fs::exists(launcher)) << "Chromium's manifest still names it";

  // Without --browser the command takes what remains. Chromium's manifest is the last to name the
  // launcher, so both go.
  r = Kr460({"uninstall-browser-host"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(chromium));
  EXPECT_FALSE(fs::exists(launcher));

  // No browser at all: the command says how to name one.
  fs::remove_all(home / ".mozilla" / "firefox");
  // Both traces that the first install went by are gone now, the Firefox profile folder and the
  // program in PATH.
  fs::remove(bin / "chromium");
  r = Kr460({"install-browser-host"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("no browser found"), std::string::npos) << r.err;
}

// A request nested far beyond the limit, from a refused origin or an
// allowed one, is answered and the host serves the next one.
TEST_F(BrowserHost, DeepNestingIsRefusedAndTheHostGoesOn) {
  setenv("KR460_WEB_ORIGINS", "http://127.0.0.1:8080", 1);
  auto deep = [](int id, const char *origin) {
    std::string s =
        R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"origin":")" + origin +
        R"(","method":"invoke","params":{"progid":"KR460App.KR460","method":"Enum","args":)";
    // Opening and closing brackets match in number, so the text is well formed and only its depth
    // can be the reason for refusal.
    s.append(110000, '[');
    s.append(110000, ']');
    return Frame(s + "}}");
  };
  std::string input = deep(1, "https://evil.test") + deep(2, "http://127.0.0.1:8080") +
                      Frame(json{{"jsonrpc", "2.0"},
                                 {"id", 3},
                                 {"origin", "http://127.0.0.1:8080"},
                                 {"method", "invoke"},
                                 {"params", {{"progid", "KR460App.KR460"}, {"method", "Enum"}}}});
  ProcessResult r = Kr460({"native-host", "chrome-extension://abc/"}, input);
  unsetenv("KR460_WEB_ORIGINS");
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<json> got = Frames(r.out);
  ASSERT_EQ(got.size(), 3u) << r.out;
  for (int i : {0, 1}) {
    // Both answers carry the nesting error, even the one for the origin that is not allowed, so
    // depth is judged before the origin.
    EXPECT_EQ(got[i]["error"]["code"], -32600);
    EXPECT_NE(got[i]["error"]["message"].get<std::string>().find("64 levels"), std::string::npos)
        << got[i];
  }
  EXPECT_EQ(got[2]["result"], json::parse(R"({"hr":0,"retval":1})"));
}

TEST_F(BrowserHost, CommandLineErrorsAreOneLine) {
  // In the third command line each option is accepted by itself, as the install test above shows;
  // it is the pair that is refused.
  for (std::vector<std::string> args : {
           std::vector<std::string>{"install-browser-host", "--user-data-dir", "relative/dir"},
           std::vector<std::string>{"install-browser-host", "--browser", "opera"},
           std::vector<std::string>{"install-browser-host", "--browser", "firefox",
                                    "--user-data-dir", "/tmp/x"},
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

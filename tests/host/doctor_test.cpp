// kr460 doctor: a healthy world (tests/support's SimWorld, both controls
// registered, the issuing files beside KeyIssuer, Chromium's host manifest,
// an allowed origin) passes every check; then one table breaks one piece at
// a time and expects the check that names it, its status and its fix. The
// token checks run in a forked child as another user (uid 65534) over a
// sysfs, /dev and udev tree of the test's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "host/doctor.h"
#include "platform/settings.h"
#include "tests/host/run_process.h"
#include "tests/support/private_etc.h"
#include "tests/support/sim_world.h"
#include "tests/support/temp_dir.h"

namespace kr460::host::doctor {
// For the failure messages.
inline void PrintTo(Status s, std::ostream *os) {
  *os << (s == Status::kOk ? "ok" : s == Status::kWarn ? "warn" : "fail");
}
}  // namespace kr460::host::doctor

namespace kr460::host::testing {
namespace {

namespace fs = std::filesystem;
using doctor::Check;
using doctor::Checks;
using doctor::Status;

constexpr uid_t kOtherUser = 65534;

void Write(const fs::path &p, const std::string &text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string Read(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const Check *Find(const Checks &checks, const std::string &name) {
  for (const Check &c : checks)
    if (c.name == name) return &c;
  return nullptr;
}

std::string Report(const Checks &checks) { return doctor::FormatText(checks, true); }

// A healthy world: the simulated world with both controls registered,
// KeyIssuer from a copy beside the issuing files, Chromium (its Local State)
// with the host manifest, an allowed origin; HOME, PATH and the XDG folders
// the world's own.
class World {
 public:
  World() {
    old_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", home_.c_str(), 1);
    setenv("KR460_WEB_ORIGINS", "https://example.org", 1);
    unsetenv("KR460_TIMEOUT_MS");
    fs::create_directories(bin_);
    fs::copy_file(Built("issuer/libkr460issuer.so.1"), sim_.files() / "libkr460issuer.so.1");
    Kr460({"register", Built("appcontrol/libkr460app.so.1")});
    Kr460({"register", (sim_.files() / "libkr460issuer.so.1").string()});
    Write(root() / "config/chromium/Local State", "{}");
    Kr460({"install-browser-host", "--browser", "chromium"});
    places.path = bin_.string();
    places.home = home_.string();
    places.xdg_config_home = (root() / "config").string();
    places.xdg_data_home = (root() / "data").string();
    places.modules_beside_kr460 = false;
  }
  ~World() { setenv("HOME", old_home_.c_str(), 1); }

  static std::string Built(const std::string &relative) {
    return std::string(KR460_BINARY_DIR) + "/" + relative;
  }
  void Kr460(std::vector<std::string> args) {
    args.insert(args.begin(), Kr460Path());
    ProcessResult r = RunProcess(args, "");
    EXPECT_EQ(r.status, 0) << args[1] << ": " << r.err;
  }
  // Registers a copy of the application control from `dir`; returns its path.
  fs::path RegisterAppCopy(const std::string &dir) {
    fs::create_directories(root() / dir);
    const fs::path copy = root() / dir / "libkr460app.so.1";
    fs::copy_file(Built("appcontrol/libkr460app.so.1"), copy);
    Kr460({"register", copy.string()});
    return copy;
  }
  const fs::path &root() const { return sim_.root(); }
  fs::path Manifest() const {
    return root() / "config/chromium/NativeMessagingHosts/org.kr460.host.json";
  }
  fs::path Launcher() const { return root() / "data/kr460/kr460-native-host"; }

  testsupport::SimWorld sim_{{.name = "kr460-doctor", .timeout_ms = 0}};
  const fs::path home_ = root() / "home", bin_ = root() / "bin";
  doctor::Places places;

 private:
  std::string old_home_;
};

TEST(Doctor, AHealthyWorldPassesEveryCheck) {
  World w;
  const Checks checks = doctor::RunChecks(w.places);
  for (const char *name :
       {"settings", "sim-dir", "control:KR460App.KR460", "control:KeyIssuer.KR460", "issuing-files",
        "browser-host:chromium", "web-origins"}) {
    const Check *c = Find(checks, name);
    ASSERT_NE(c, nullptr) << name << " is missing:\n" << Report(checks);
    EXPECT_EQ(c->status, Status::kOk) << Report(checks);
  }
  // Backends sim only: no hid check; no browser but Chromium is there.
  EXPECT_EQ(Find(checks, "hid-access"), nullptr);
  EXPECT_EQ(Find(checks, "browser-host:firefox"), nullptr);
  EXPECT_EQ(doctor::ExitStatus(checks), 0);
}

struct Break {
  const char *what;
  std::function<void(World *w, const fs::path &root)> apply;
  const char *check;
  Status status;
  const char *detail;  // a part of the detail
  const char *fix;     // a part of the fix
};

TEST(Doctor, EachBrokenPieceIsNamedWithItsFix) {
  const std::vector<Break> table = {
      {"an unknown key in the configuration file",
       [](World *, const fs::path &root) { Write(root / "kr460.conf", "# x\ncolour = blue\n"); },
       "settings", Status::kFail, "kr460.conf:2: unknown setting 'colour'",
       "correct or remove line 2 of"},
      {"a malformed value in a variable",
       [](World *, const fs::path &) { setenv("KR460_TIMEOUT_MS", "soon", 1); }, "settings",
       Status::kFail, "timeout_ms", "correct KR460_TIMEOUT_MS or unset it"},
      {"the sim directory is missing",
       [](World *, const fs::path &root) { fs::remove(root / "sim"); }, "sim-dir", Status::kFail,
       "does not exist", "mkdir -m 700 "},
      {"the sim directory is open to others",
       [](World *, const fs::path &root) { chmod((root / "sim").c_str(), 0777); }, "sim-dir",
       Status::kFail, "writable by group or others", "chmod 700 "},
      {"the sim directory is another user's",
       [](World *, const fs::path &root) {
         ASSERT_EQ(chown((root / "sim").c_str(), kOtherUser, kOtherUser), 0);
       },
       "sim-dir", Status::kFail, "belongs to uid 65534", "set sim_dir (KR460_SIM_DIR)"},
      {"the application control is not registered",
       [](World *w, const fs::path &) {
         w->Kr460({"unregister", World::Built("appcontrol/libkr460app.so.1")});
       },
       "control:KR460App.KR460", Status::kFail, "KR460App.KR460 is not registered",
       "kr460 register /"},
      {"the registered module is gone",
       [](World *w, const fs::path &) { fs::remove(w->RegisterAppCopy("gone")); },
       "control:KR460App.KR460", Status::kFail, "that ", "and register the module where it is"},
      {"the registered module is another user's",
       [](World *w, const fs::path &) {
         const fs::path m = w->RegisterAppCopy("theirs");
         ASSERT_EQ(chown(m.c_str(), kOtherUser, kOtherUser), 0);
       },
       "control:KR460App.KR460", Status::kFail, "belongs to uid 65534", "chmod go-w"},
      {"the registered module does not load",
       [](World *w, const fs::path &) {
         const fs::path m = w->RegisterAppCopy("broken");
         Write(m, "not a shared object");
       },
       "control:KR460App.KR460", Status::kFail, "cannot load", "reinstall the module"},
      {"an issuing file is missing",
       [](World *, const fs::path &root) { fs::remove(root / "files/0003.bin"); }, "issuing-files",
       Status::kFail, "beside the KeyIssuer module): 0003.bin", "kr460-sim issuing-files "},
      {"no issuing file at all (not an issuing station)",
       [](World *, const fs::path &root) {
         for (const auto &e : fs::directory_iterator(root / "files"))
           if (e.path().extension() != ".1") fs::remove(e.path());
       },
       "issuing-files", Status::kWarn, "cannot issue tokens yet", "copies its issuing set into "},
      {"Chromium's manifest is missing",
       [](World *w, const fs::path &) { fs::remove(w->Manifest()); }, "browser-host:chromium",
       Status::kFail, "no host manifest in", "kr460 install-browser-host --browser chromium"},
      {"the manifest names another extension",
       [](World *w, const fs::path &) {
         const fs::path m = w->Manifest();
         nlohmann::json j = nlohmann::json::parse(Read(m));
         j["allowed_origins"] = {"chrome-extension://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/"};
         Write(m, j.dump());
       },
       "browser-host:chromium", Status::kFail,
       "does not hold the kr460 extension's ID chrome-extension://nbhojjgndbpajbglbeebgfbjlpjgkllm/",
       "kr460 install-browser-host --browser chromium"},
      {"the launcher runs a kr460 that is gone",
       [](World *w, const fs::path &root) {
         const fs::path l = w->Launcher();
         std::string text = Read(l);
         const std::size_t at = text.find("exec '");
         text = text.substr(0, at) + "exec '" + (root / "old/kr460").string() + "' native-host\n";
         Write(l, text);
       },
       "browser-host:chromium", Status::kFail, "old/kr460, which is missing",
       "kr460 install-browser-host --browser chromium"},
      {"Firefox is on PATH without a manifest",
       [](World *, const fs::path &root) {
         Write(root / "bin/firefox", "#!/bin/sh\n");
         chmod((root / "bin/firefox").c_str(), 0755);
       },
       "browser-host:firefox", Status::kFail, ".mozilla/native-messaging-hosts",
       "kr460 install-browser-host --browser firefox"},
      {"no web origin is allowed", [](World *, const fs::path &) { unsetenv("KR460_WEB_ORIGINS"); },
       "web-origins", Status::kWarn, "no page may use the tokens", "web_origins = "},
  };
  for (const Break &b : table) {
    SCOPED_TRACE(b.what);
    World w;  // each case breaks a fresh world
    b.apply(&w, w.root());
    const Checks checks = doctor::RunChecks(w.places);
    const Check *c = Find(checks, b.check);
    ASSERT_NE(c, nullptr) << Report(checks);
    EXPECT_EQ(c->status, b.status) << Report(checks);
    EXPECT_NE(c->detail.find(b.detail), std::string::npos) << c->detail;
    EXPECT_NE(c->fix.find(b.fix), std::string::npos) << c->fix;
    EXPECT_EQ(doctor::ExitStatus(checks), b.status == Status::kFail ? 1 : 0);
    // Only the broken piece is reported (a bad setting hides what needs it).
    for (const Check &other : checks)
      if (&other != c) {
        EXPECT_EQ(other.status, Status::kOk) << Report(checks);
      }
  }
}

// A registration of the user's that names another module than the system's
// registration of the class: a warning naming both. The system's folder is
// the test's own, in the place the settings give /etc/kr460/registry.
TEST(Doctor, AUserRegistrationHidingTheSystemsIsAWarning) {
  World w;
  const fs::path system = w.root() / "system-registry";
  const fs::path copy = w.root() / "system-modules/libkr460app.so.1";
  fs::create_directories(copy.parent_path());
  fs::copy_file(World::Built("appcontrol/libkr460app.so.1"), copy);
  setenv("KR460_REGISTRY", system.c_str(), 1);
  w.Kr460({"register", copy.string()});
  setenv("KR460_REGISTRY", w.sim_.registry().c_str(), 1);
  platform::Settings settings;
  std::string error;
  ASSERT_TRUE(platform::LoadSettings(&settings, &error)) << error;
  settings.registry_read = {w.sim_.registry().string(), system.string()};
  Checks checks;
  doctor::CheckControls(settings, w.places, &checks);
  const Check *app = Find(checks, "control:KR460App.KR460");
  ASSERT_NE(app, nullptr) << Report(checks);
  EXPECT_EQ(app->status, Status::kWarn) << Report(checks);
  EXPECT_NE(app->detail.find("hides the system-wide one"), std::string::npos) << app->detail;
  EXPECT_NE(app->detail.find(copy.string()), std::string::npos) << app->detail;
  EXPECT_NE(app->fix.find("kr460 unregister "), std::string::npos) << app->fix;
  // KeyIssuer, registered for the user alone, hides nothing.
  EXPECT_EQ(Find(checks, "control:KeyIssuer.KR460")->status, Status::kOk) << Report(checks);
}

// A configuration file others may change: the doctor says what the settings
// reader says of it, whichever rule the reader applies.
TEST(Doctor, AConfigurationFileTheReaderRefusesIsTheSettingsFailure) {
  World w;
  ASSERT_EQ(chmod(w.sim_.config().c_str(), 0666), 0);
  platform::Settings s;
  std::string reader;
  if (platform::LoadSettings(&s, &reader))
    GTEST_SKIP() << "this settings reader accepts a configuration file others may write";
  const Checks checks = doctor::RunChecks(w.places);
  ASSERT_FALSE(checks.empty());
  EXPECT_EQ(checks[0].name, "settings");
  EXPECT_EQ(checks[0].status, Status::kFail);
  EXPECT_EQ(checks[0].detail, reader);
  EXPECT_NE(checks[0].fix.find("chmod go-w " + w.sim_.config().string()), std::string::npos)
      << checks[0].fix;
}

// The keys an administrator's policy sets are named in the settings line
// (in a private /etc/kr460 of a forked child; the real /etc is untouched).
TEST(Doctor, TheSettingsLineNamesTheKeysPolicySets) {
  if (const std::string why = testsupport::PrivateEtcUnavailable(); !why.empty())
    GTEST_SKIP() << why;
  World w;
  testsupport::TempDir scratch{"kr460-doctor-etc"};
  const int rc = testsupport::RunWithPrivateEtc(scratch.path().string(), [&] {
    if (!testsupport::WriteOwnedFile("/etc/kr460/policy.conf",
                                     "web_origins = https://policy.example\n", 0644, 0))
      return 2;
    const Checks checks = doctor::RunChecks(w.places);
    const Check *c = Find(checks, "settings");
    if (c == nullptr || c->status != Status::kOk) return 3;
    return c->detail.find("set by policy: web_origins") != std::string::npos ? 0 : 4;
  });
  EXPECT_EQ(rc, 0) << "2: no policy file, 3: no ok settings check, 4: the key is not named";
}

// The token checks, run as another user over a tree of the test's own: a
// sysfs class folder, a /dev and udev's rule folders.
class DoctorHid : public ::testing::Test {
 protected:
  void SetUp() override {
    chmod(tree_.path().c_str(), 0755);
    for (const char *d : {"sys", "dev", "rules"}) fs::create_directories(tree_.path() / d);
    places_.sysfs_hidraw = tree_ / "sys";
    places_.dev_dir = tree_ / "dev";
    places_.udev_rule_dirs = {tree_ / "rules"};
    // Another HID device, which is none of the doctor's business.
    Node("hidraw0", "HID_ID=0003:0000046D:0000C31C\n", 0600);
  }
  void Node(const std::string &name, const std::string &uevent, mode_t mode) {
    Write(tree_.path() / "sys" / name / "device/uevent", uevent);
    Write(tree_.path() / "dev" / name, "");
    chmod((tree_.path() / "dev" / name).c_str(), mode);
  }
  void Token(mode_t mode) {
    Node("hidraw3", "DRIVER=hid-generic\nHID_ID=0003:0000096E:00000304\n", mode);
  }
  void Rule() {
    fs::copy_file(std::string(KR460_SOURCE_DIR) + "/platform/70-kr460.rules",
                  tree_.path() / "rules/70-kr460.rules");
  }
  // hid-access as uid 65534 sees it, through the JSON report.
  nlohmann::json AsOtherUser() {
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      close(out[0]);
      setenv("KR460_CONFIG", "/dev/null", 1);
      setenv("KR460_BACKENDS", "hid", 1);
      if (setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0) _exit(2);
      doctor::Checks checks;
      platform::Settings settings;
      if (!doctor::CheckSettings(&settings, &checks)) _exit(3);
      doctor::CheckDevices(settings, places_, &checks);
      const std::string json = doctor::FormatJson(checks);
      if (write(out[1], json.data(), json.size()) != static_cast<ssize_t>(json.size())) _exit(4);
      _exit(0);
    }
    close(out[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
      text.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const nlohmann::json report = nlohmann::json::parse(text, nullptr, false);
    if (!report.is_object()) ADD_FAILURE() << text;
    for (const auto &c : report["checks"])
      if (c["check"] == "hid-access") return c;
    ADD_FAILURE() << "no hid-access check in " << text;
    return nullptr;
  }

  testsupport::TempDir tree_{"kr460-doctor-hid"};
  doctor::Places places_;
};

TEST_F(DoctorHid, TokensThisUserCannotOpenAndAMissingRule) {
  struct Case {
    const char *what;
    bool rule;
    int token_mode;  // -1: no token attached
    const char *status, *detail, *fix;
  } table[] = {
      {"a token refused, no rule", false, 0600, "fail", "/dev/hidraw3 (uid 0, gid 0, mode 0600)",
       "install the udev rule: sudo cp 70-kr460.rules /etc/udev/rules.d/"},
      {"a token refused despite the rule", true, 0660, "fail", "may not be read and written",
       "sudo usermod -aG plugdev"},
      {"no token yet, no rule", false, -1, "warn", "no udev rule for tokens is installed",
       "install the udev rule"},
      {"a token this user may open, the rule", true, 0666, "ok", "1 token(s) attached; udev rule",
       ""},
  };
  for (const Case &c : table) {
    SCOPED_TRACE(c.what);
    fs::remove(tree_.path() / "rules/70-kr460.rules");
    fs::remove_all(tree_.path() / "sys/hidraw3");
    fs::remove(tree_.path() / "dev/hidraw3");
    if (c.rule) Rule();
    if (c.token_mode >= 0) Token(static_cast<mode_t>(c.token_mode));
    const nlohmann::json check = AsOtherUser();
    ASSERT_TRUE(check.is_object());
    EXPECT_EQ(check["status"], c.status) << check.dump();
    EXPECT_NE(check["detail"].get<std::string>().find(c.detail), std::string::npos) << check.dump();
    EXPECT_NE(check.value("fix", std::string()).find(c.fix), std::string::npos) << check.dump();
  }
}

// The command: one line per check in the fixed form, the fix after each
// warn and fail, the details of ok lines only with --verbose, the JSON
// object, exit 1 when a check failed.
TEST(Doctor, TheCommandPrintsTheFixedForm) {
  World w;
  unsetenv("KR460_WEB_ORIGINS");
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  setenv("PATH", w.bin_.c_str(), 1);
  ProcessResult quiet = RunProcess({Kr460Path(), "doctor"}, "");
  ProcessResult verbose = RunProcess({Kr460Path(), "doctor", "--verbose"}, "");
  ProcessResult json = RunProcess({Kr460Path(), "doctor", "--json"}, "");
  fs::remove(w.sim_.files() / "20AA.dat");
  ProcessResult failing = RunProcess({Kr460Path(), "doctor"}, "");
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(quiet.status, 0) << quiet.out << quiet.err;
  EXPECT_NE(quiet.out.find("ok settings\n"), std::string::npos) << quiet.out;
  EXPECT_NE(quiet.out.find("ok control:KR460App.KR460\n"), std::string::npos) << quiet.out;
  EXPECT_NE(quiet.out.find("warn web-origins: no web page origin is allowed: no page may use the "
                           "tokens yet\n  fix: "),
            std::string::npos)
      << quiet.out;
  EXPECT_NE(verbose.out.find("ok sim-dir: " + w.sim_.sim_dir().string()), std::string::npos)
      << verbose.out;
  std::istringstream lines(verbose.out + failing.out);
  for (std::string line; std::getline(lines, line);)
    EXPECT_TRUE(line.rfind("ok ", 0) == 0 || line.rfind("warn ", 0) == 0 ||
                line.rfind("fail ", 0) == 0 || line.rfind("  fix: ", 0) == 0)
        << line;
  const nlohmann::json j = nlohmann::json::parse(json.out, nullptr, false);
  ASSERT_TRUE(j.is_object()) << json.out;
  bool saw_warn = false;
  for (const auto &c : j["checks"]) {
    EXPECT_TRUE(c.contains("check") && c.contains("status") && c.contains("detail")) << c;
    EXPECT_EQ(c.contains("fix"), c["status"] != "ok") << c;
    saw_warn |= c["check"] == "web-origins" && c["status"] == "warn";
  }
  EXPECT_TRUE(saw_warn) << json.out;
  EXPECT_EQ(failing.status, 1);
  EXPECT_NE(failing.out.find("fail issuing-files: "), std::string::npos) << failing.out;
  EXPECT_NE(failing.out.find("20AA.dat"), std::string::npos) << failing.out;
}

}  // namespace
}  // namespace kr460::host::testing

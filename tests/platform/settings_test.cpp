// Settings: sources and their precedence, file syntax errors, malformed
// values, the family key in hex, and the developer PIN file.
#include "platform/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "crypto/family_key.h"
#include "tests/platform/settings_cases.h"
#include "tests/support/private_etc.h"
#include "tests/support/temp_dir.h"

namespace kr460::platform {
namespace {

using cases::Load;
using cases::LoadError;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char *kOwnVariables[] = {
    "KR460_CONFIG",     "KR460_BACKENDS",           "KR460_SIM_DIR",
    "KR460_TIMEOUT_MS", "KR460_FAMILY_KEY_MODULUS", "KR460_FAMILY_KEY_EXPONENT",
    "KR460_CODEPAGE",   "KR460_DEV_PIN_FILE",       "KR460_WEB_ORIGINS",
    "KR460_REGISTRY",   "XDG_CONFIG_HOME",          "XDG_DATA_HOME",
    "XDG_RUNTIME_DIR",
};

// Every test starts from a clean environment with HOME in a private folder.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char *v : kOwnVariables) unsetenv(v);
    setenv("HOME", home_.path().c_str(), 1);
  }

  std::string WriteFile(const std::string &name, const std::string &text, mode_t mode = 0600) {
    const std::string path = home_ / name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
    chmod(path.c_str(), mode);
    return path;
  }

  testsupport::TempDir home_;
};

// Runs `step` in a child process that a 10-second alarm kills: true when the
// step returned true, false when it returned false or never returned (a
// FIFO that blocks the open or the read). Outside AddressSanitizer builds
// (which reserve vast address space) the child also has 1 GiB of address
// space at most, so that reading /dev/zero ends soon.
bool FinishesAndHolds(const std::function<bool()> &step) {
  const pid_t child = fork();
  if (child < 0) std::abort();
  if (child == 0) {
    alarm(10);
#ifndef __SANITIZE_ADDRESS__
    const struct rlimit limit = {1ul << 30, 1ul << 30};
    setrlimit(RLIMIT_AS, &limit);
#endif
    _exit(step() ? 0 : 1);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(SettingsTest, DefaultsFollowTheEnvironmentsDirectories) {
  Settings s = Load();
  // Simulated tokens only when the setting names them.
  EXPECT_EQ(s.backends, (std::vector<std::string>{"hid"}));
  EXPECT_EQ(s.sim_dir, "/tmp/kr460-sim-" + std::to_string(getuid()));
  EXPECT_EQ(s.timeout_ms, 30000u);
  EXPECT_EQ(std::memcmp(&s.family_key, &kDefaultFamilyPublicKey, sizeof s.family_key), 0);
  EXPECT_EQ(s.codepage, "");
  EXPECT_EQ(s.dev_pin_file, "");
  EXPECT_TRUE(s.web_origins.empty());
  const std::string registry = home_ / ".local/share/kr460/registry";
  EXPECT_EQ(s.registry, registry);
  EXPECT_EQ(s.registry_read, (std::vector<std::string>{registry, "/etc/kr460/registry"}));

  setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
  setenv("XDG_DATA_HOME", "/data", 1);
  s = Load();
  EXPECT_EQ(s.sim_dir, "/run/user/4242/kr460-sim");
  EXPECT_EQ(s.registry, "/data/kr460/registry");
  EXPECT_EQ(s.registry_read,
            (std::vector<std::string>{"/data/kr460/registry", "/etc/kr460/registry"}));
}

// A relative XDG_* variable is ignored, as the XDG base directory rules say:
// otherwise the working directory (perhaps someone else's) would choose the
// configuration file, the registry and the sim directory.
TEST_F(SettingsTest, RelativeXdgDirectoriesAreIgnored) {
  testsupport::TempDir cwd;
  char old_cwd[4096];
  ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
  ASSERT_EQ(chdir(cwd.path().c_str()), 0);
  std::filesystem::create_directories(cwd / "conf/kr460");
  std::ofstream(cwd / "conf/kr460/kr460.conf") << "backends = sim\nsim_dir = /planted\n";
  WriteFile(".config/kr460/kr460.conf", "timeout_ms = 4321\n");
  setenv("XDG_CONFIG_HOME", "conf", 1);
  setenv("XDG_DATA_HOME", "data", 1);
  setenv("XDG_RUNTIME_DIR", "run", 1);
  const Settings s = Load();
  ASSERT_EQ(chdir(old_cwd), 0);
  EXPECT_EQ(s.timeout_ms, 4321u);  // the file under $HOME/.config
  EXPECT_EQ(s.backends, (std::vector<std::string>{"hid"}));
  EXPECT_EQ(s.sim_dir, "/tmp/kr460-sim-" + std::to_string(getuid()));
  EXPECT_EQ(s.registry, home_ / ".local/share/kr460/registry");
}

// A configuration file is a small regular file: a device or FIFO named as one
// fails at once (KR460_CONFIG=/dev/zero once filled memory, a FIFO hung),
// while /dev/null stands for no file at all.
TEST_F(SettingsTest, ConfigurationFilesAreSmallRegularFiles) {
  setenv("KR460_CONFIG", "/dev/zero", 1);
  EXPECT_TRUE(FinishesAndHolds([] {
    Settings s;
    std::string error;
    return !LoadSettings(&s, &error) && error.find("/dev/zero") != std::string::npos &&
           error.find("not a regular file") != std::string::npos;
  }));
  const std::string fifo = home_ / "fifo.conf";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  setenv("KR460_CONFIG", fifo.c_str(), 1);
  EXPECT_TRUE(FinishesAndHolds([] {
    Settings s;
    std::string error;
    return !LoadSettings(&s, &error) && error.find("not a regular file") != std::string::npos;
  }));
  // The user's own file follows the same rule.
  unsetenv("KR460_CONFIG");
  std::filesystem::create_directories(home_ / ".config/kr460");
  ASSERT_EQ(mkfifo((home_ / ".config/kr460/kr460.conf").c_str(), 0600), 0);
  EXPECT_TRUE(FinishesAndHolds([] {
    Settings s;
    std::string error;
    return !LoadSettings(&s, &error) && error.find("kr460.conf") != std::string::npos;
  }));
  std::filesystem::remove(home_ / ".config/kr460/kr460.conf");

  std::string big(16 * 1024 + 1, '#');
  setenv("KR460_CONFIG", WriteFile("big.conf", big).c_str(), 1);
  EXPECT_THAT(LoadError(), HasSubstr("larger than 16384 bytes"));
  big.pop_back();
  WriteFile("big.conf", big);
  Load();
  setenv("KR460_CONFIG", "/dev/null", 1);
  EXPECT_EQ(Load().timeout_ms, 30000u);
}

// What a configuration file says is taken as the caller's word (which web
// origins may use the controls, which sim directory gets the PINs): a file
// another user wrote or could write, or a link of his, is refused with the
// file and the cause, never read. Both the named file and the user's own
// follow the rule (/etc/kr460/kr460.conf is read the same way).
TEST_F(SettingsTest, ConfigurationFilesOthersCouldWriteAreRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "another user's files are staged with chown";
  constexpr uid_t kOther = 65534;
  const std::string evil = "web_origins = https://evil.example\n";
  struct Case {
    const char *name;
    mode_t mode;
    uid_t owner;
    bool link;
    uid_t link_owner;
    const char *cause;
  } cases[] = {
      {"another user's file, writable by all", 0666, kOther, false, 0, "belongs to uid 65534"},
      {"another user's file", 0644, kOther, false, 0, "belongs to uid 65534"},
      {"the caller's file, writable by its group", 0664, 0, false, 0,
       "writable by group or others"},
      {"the caller's file, writable by others", 0646, 0, false, 0, "writable by group or others"},
      {"the caller's link to another user's file", 0644, kOther, true, 0,
       "(the file its link names) belongs to uid 65534"},
      {"another user's link to the caller's file", 0644, 0, true, kOther,
       "is a symbolic link that belongs to uid 65534"},
      {"the caller's link to the caller's file", 0644, 0, true, 0, nullptr},
      {"the caller's file", 0644, 0, false, 0, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = WriteFile("shared/kr460.conf", evil, c.mode);
    ASSERT_EQ(chown(file.c_str(), c.owner, c.owner), 0);
    std::string named = file;
    if (c.link) {
      named = home_ / "link.conf";
      std::filesystem::remove(named);
      std::filesystem::create_symlink(file, named);
      ASSERT_EQ(lchown(named.c_str(), c.link_owner, c.link_owner), 0);
    }
    for (const bool own_file : {false, true}) {
      if (own_file) {
        unsetenv("KR460_CONFIG");
        std::filesystem::create_directories(home_ / ".config/kr460");
        std::filesystem::remove(home_ / ".config/kr460/kr460.conf");
        std::filesystem::copy(named, home_ / ".config/kr460/kr460.conf",
                              std::filesystem::copy_options::copy_symlinks);
        ASSERT_EQ(lchown((home_ / ".config/kr460/kr460.conf").c_str(),
                         c.link ? c.link_owner : c.owner, 0),
                  0);
        named = home_ / ".config/kr460/kr460.conf";
      } else {
        setenv("KR460_CONFIG", named.c_str(), 1);
      }
      if (c.cause == nullptr) {
        EXPECT_EQ(Load().web_origins, (std::vector<std::string>{"https://evil.example"}));
        continue;
      }
      const std::string error = LoadError();
      EXPECT_THAT(error, HasSubstr("the configuration file " + named));
      EXPECT_THAT(error, HasSubstr(c.cause));
    }
    std::filesystem::remove(home_ / ".config/kr460/kr460.conf");
  }
}

TEST_F(SettingsTest, EnvironmentWinsOverTheFileAndTheFileOverDefaults) {
  WriteFile(".config/kr460/kr460.conf",
            "# a comment\n"
            "\n"
            "  timeout_ms = 500  \n"
            "sim_dir=/srv/sim\n"
            "backends = sim\n"
            "registry = /srv/registry\n");
  setenv("KR460_TIMEOUT_MS", "700", 1);
  Settings s = Load();
  EXPECT_EQ(s.timeout_ms, 700u);
  EXPECT_EQ(s.sim_dir, "/srv/sim");
  EXPECT_EQ(s.backends, (std::vector<std::string>{"sim"}));
  EXPECT_EQ(s.registry_read, (std::vector<std::string>{"/srv/registry", "/etc/kr460/registry"}));

  // $XDG_CONFIG_HOME moves the user's file; $KR460_CONFIG replaces it.
  setenv("XDG_CONFIG_HOME", (home_ / "elsewhere").c_str(), 1);
  EXPECT_EQ(Load().sim_dir, "/tmp/kr460-sim-" + std::to_string(getuid()));
  WriteFile("elsewhere/kr460/kr460.conf", "sim_dir = /xdg\n");
  EXPECT_EQ(Load().sim_dir, "/xdg");
  setenv("KR460_CONFIG", WriteFile("named.conf", "timeout_ms = 9\n").c_str(), 1);
  s = Load();
  EXPECT_EQ(s.sim_dir, "/tmp/kr460-sim-" + std::to_string(getuid()));
  EXPECT_EQ(s.timeout_ms, 700u);
  unsetenv("KR460_TIMEOUT_MS");
  EXPECT_EQ(Load().timeout_ms, 9u);
  // An empty value stands for the default.
  setenv("KR460_TIMEOUT_MS", "", 1);
  EXPECT_EQ(Load().timeout_ms, 30000u);
}

TEST_F(SettingsTest, FileSyntaxErrorsNameFileAndLine) {
  const std::string conf = WriteFile("k.conf", "timeout_ms = 5\n# ok\ncolour = red\n");
  setenv("KR460_CONFIG", conf.c_str(), 1);
  std::string error = LoadError();
  EXPECT_THAT(error, HasSubstr(conf + ":3"));
  EXPECT_THAT(error, HasSubstr("colour"));

  WriteFile("k.conf", "\nsim_dir /x\n");
  EXPECT_THAT(LoadError(), HasSubstr(conf + ":2"));

  // A malformed value in a file names the setting and where it stands.
  WriteFile("k.conf", "sim_dir = /x\ntimeout_ms = soon\n");
  error = LoadError();
  EXPECT_THAT(error, HasSubstr("timeout_ms"));
  EXPECT_THAT(error, HasSubstr(conf + ":2"));

  // A configuration file that is named but missing is an error too.
  setenv("KR460_CONFIG", (home_ / "missing.conf").c_str(), 1);
  EXPECT_THAT(LoadError(), HasSubstr("missing.conf"));
}

// Policy (/etc/kr460/policy.conf, in a private mount namespace) wins over
// the environment, the user's file and the system's configuration file.
TEST_F(SettingsTest, PolicyWinsOverEverySource) {
  if (std::string why = testsupport::PrivateEtcUnavailable(); !why.empty()) GTEST_SKIP() << why;
  testsupport::TempDir scratch("kr460-etc");
  const int rc = testsupport::RunWithPrivateEtc(scratch.path(), [&] {
    const std::string user = home_ / ".config/kr460/kr460.conf";
    std::filesystem::create_directories(home_ / ".config/kr460");
    cases::ExpectPolicyWins(
        [](const char *key, const std::string &value) {
          EXPECT_TRUE(testsupport::WriteOwnedFile(
              "/etc/kr460/policy.conf",
              "# the administrator's\n" + std::string(key) + " = " + value + "\n", 0644, 0));
        },
        [&](const char *key, const std::string &value) {
          EXPECT_TRUE(
              testsupport::WriteOwnedFile(user, std::string(key) + " = " + value + "\n", 0600, 0));
        },
        [](const char *variable, const std::string &value) { setenv(variable, value.c_str(), 1); },
        [&](const char *, const char *variable) {
          unsetenv(variable);
          unlink("/etc/kr460/policy.conf");
          unlink(user.c_str());
        });
    // The system's configuration file gives way too, key by key.
    EXPECT_TRUE(testsupport::WriteOwnedFile("/etc/kr460/kr460.conf",
                                            "timeout_ms = 1\nsim_dir = /srv/sim\n", 0644, 0));
    EXPECT_TRUE(testsupport::WriteOwnedFile("/etc/kr460/policy.conf", "timeout_ms = 2\n", 0644, 0));
    const Settings s = Load();
    EXPECT_EQ(s.timeout_ms, 2u);
    EXPECT_EQ(s.sim_dir, "/srv/sim");
    EXPECT_EQ(PolicyKeys(s), std::vector<std::string>{"timeout_ms"});
    return ::testing::Test::HasFailure() ? 1 : 0;
  });
  EXPECT_EQ(rc, 0) << "(the child's failures are above)";
}

// A policy file that anyone but root could have written is refused, naming
// it and why, whoever the caller is; so are its syntax errors.
TEST_F(SettingsTest, UnsafePolicyFileIsRefusedNamingIt) {
  if (std::string why = testsupport::PrivateEtcUnavailable(); !why.empty()) GTEST_SKIP() << why;
  constexpr uid_t kOther = 65534;
  testsupport::TempDir scratch("kr460-etc");
  const int rc = testsupport::RunWithPrivateEtc(scratch.path(), [&] {
    const std::string policy = "/etc/kr460/policy.conf";
    struct Case {
      const char *name;
      std::string text;
      unsigned mode;
      uid_t owner;
      bool link_from_other;  // policy.conf is uid 65534's link to the file
      const char *error_part;
    } cases[] = {
        {"writable by its group", "timeout_ms = 5\n", 0664, 0, false,
         "writable by group or others"},
        {"writable by others", "timeout_ms = 5\n", 0646, 0, false, "writable by group or others"},
        {"another user's", "timeout_ms = 5\n", 0644, kOther, false, "belongs to uid 65534"},
        {"another user's link", "timeout_ms = 5\n", 0644, 0, true,
         "symbolic link that belongs to uid 65534"},
        {"an unknown key", "timeout_ms = 5\ncolour = red\n", 0644, 0, false, ":2: unknown setting"},
        {"a malformed value", "timeout_ms = soon\n", 0644, 0, false,
         "timeout_ms (from /etc/kr460/policy.conf:1)"},
    };
    for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      const std::string file = c.link_from_other ? "/etc/kr460/target.conf" : policy;
      EXPECT_TRUE(testsupport::WriteOwnedFile(file, c.text, c.mode, c.owner));
      if (c.link_from_other) {
        unlink(policy.c_str());
        EXPECT_EQ(symlink(file.c_str(), policy.c_str()), 0);
        EXPECT_EQ(lchown(policy.c_str(), kOther, kOther), 0);
      }
      const std::string error = LoadError();
      EXPECT_THAT(error, HasSubstr(policy));
      EXPECT_THAT(error, HasSubstr(c.error_part));
      unlink(policy.c_str());
      unlink(file.c_str());
    }

    // A caller other than root may not make policy for itself: its own file
    // there is refused, root's is taken.
    EXPECT_TRUE(testsupport::WriteOwnedFile(policy, "timeout_ms = 5\n", 0644, kOther));
    const bool other_refused = FinishesAndHolds([&] {
      setenv("KR460_CONFIG", "/dev/null", 1);  // HOME is root's private folder
      if (setgid(kOther) != 0 || setuid(kOther) != 0) return false;
      Settings s;
      std::string error;
      return !LoadSettings(&s, &error) && error.find("not to root") != std::string::npos;
    });
    EXPECT_TRUE(other_refused);
    EXPECT_TRUE(testsupport::WriteOwnedFile(policy, "timeout_ms = 5\n", 0644, 0));
    const bool root_taken = FinishesAndHolds([&] {
      setenv("KR460_CONFIG", "/dev/null", 1);  // HOME is root's private folder
      if (setgid(kOther) != 0 || setuid(kOther) != 0) return false;
      Settings s;
      std::string error;
      return LoadSettings(&s, &error) && s.timeout_ms == 5 && SetByPolicy(s, "timeout_ms");
    });
    EXPECT_TRUE(root_taken);
    return ::testing::Test::HasFailure() ? 1 : 0;
  });
  EXPECT_EQ(rc, 0) << "(the child's failures are above)";
}

TEST_F(SettingsTest, MalformedValuesNameTheSettingButNotTheValue) {
  cases::ExpectBadValuesRefused(
      [](const char *variable, const std::string &value) { setenv(variable, value.c_str(), 1); },
      [](const char *variable) { unsetenv(variable); });
}

TEST_F(SettingsTest, KnownCodepagesAreTaken) {
  for (const char *cp : {"GBK", "UTF-8", "CP936", "ISO-8859-1"}) {
    setenv("KR460_CODEPAGE", cp, 1);
    EXPECT_EQ(Load().codepage, cp);
  }
}

TEST_F(SettingsTest, ListsAndTheFamilyKeyInHex) {
  // The built-in key written out in hex reads back as the same record.
  std::string modulus_hex;
  char digits[3];
  for (int i = 64; i < 128; ++i) {
    std::snprintf(digits, sizeof digits, "%02x", kDefaultFamilyPublicKey.modulus[i]);
    modulus_hex += digits;
  }
  setenv("KR460_FAMILY_KEY_MODULUS", modulus_hex.c_str(), 1);
  setenv("KR460_FAMILY_KEY_EXPONENT", "10001", 1);
  Settings s = Load();
  EXPECT_EQ(std::memcmp(&s.family_key, &kDefaultFamilyPublicKey, sizeof s.family_key), 0);

  // Another key: right-aligned, 512 bits, exponent 3.
  std::string other(2, 'C');
  other[1] = '1';
  other.append(124, '0').append("0F");
  setenv("KR460_FAMILY_KEY_MODULUS", other.c_str(), 1);
  setenv("KR460_FAMILY_KEY_EXPONENT", "3", 1);
  s = Load();
  EXPECT_EQ(s.family_key.bits, 512u);
  EXPECT_EQ(s.family_key.modulus[63], 0);
  EXPECT_EQ(s.family_key.modulus[64], 0xC1);
  EXPECT_EQ(s.family_key.modulus[127], 0x0F);
  EXPECT_EQ(s.family_key.exponent[126], 0);
  EXPECT_EQ(s.family_key.exponent[127], 3);

  setenv("KR460_WEB_ORIGINS", "https://example.org , http://127.0.0.1:8080,http://[::1]:9", 1);
  setenv("KR460_BACKENDS", " sim , hid ", 1);
  s = Load();
  EXPECT_EQ(s.web_origins, (std::vector<std::string>{"https://example.org", "http://127.0.0.1:8080",
                                                     "http://[::1]:9"}));
  EXPECT_EQ(s.backends, (std::vector<std::string>{"sim", "hid"}));
}

TEST_F(SettingsTest, DeveloperPinFileIsPrivateAndExactly24Bytes) {
  const std::string &pin = cases::kPinFilePin;
  for (const cases::PinFileCase &c : cases::PinFileContents())
    cases::ExpectPinFileRead(WriteFile("pin", c.content, 0600), c);
  // Unix modes: group and others may neither read nor write.
  struct ModeCase {
    cases::PinFileCase file;
    mode_t mode;
  };
  const ModeCase modes[] = {
      {{"read-only, one newline", pin + "\n", true, ""}, 0400},
      {{"group readable", pin, false, "group or others"}, 0640},
      {{"others readable", pin, false, "group or others"}, 0604},
      {{"group writable", pin, false, "group or others"}, 0620},
      {{"others writable", pin, false, "group or others"}, 0602},
  };
  for (const ModeCase &c : modes) {
    std::filesystem::remove(home_ / "pin");
    cases::ExpectPinFileRead(WriteFile("pin", c.file.content, c.mode), c.file);
  }
  cases::ExpectNoPinFileRefused(home_ / "absent", home_.path().string());

  Settings none;
  // What is not a regular file is refused at once: a FIFO used to hang.
  none.dev_pin_file = home_ / "pin.fifo";
  ASSERT_EQ(mkfifo(none.dev_pin_file.c_str(), 0600), 0);
  for (const char *path : {none.dev_pin_file.c_str(), "/dev/zero", "/dev/null"}) {
    SCOPED_TRACE(path);
    none.dev_pin_file = path;
    EXPECT_TRUE(FinishesAndHolds([&none] {
      uint8_t pin[24];
      std::string why;
      return !ReadDevPinFile(none, pin, &why) &&
             why.find("not a regular file") != std::string::npos;
    }));
  }
}

}  // namespace
}  // namespace kr460::platform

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
#include "tests/support/temp_dir.h"

namespace kr460::platform {
namespace {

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

  Settings Load() {
    Settings s;
    std::string error;
    EXPECT_TRUE(LoadSettings(&s, &error)) << error;
    return s;
  }

  std::string LoadError() {
    Settings s;
    std::string error;
    EXPECT_FALSE(LoadSettings(&s, &error));
    return error;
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

struct BadValue {
  const char *variable;
  const char *value;
  const char *setting;
};

TEST_F(SettingsTest, MalformedValuesNameTheSettingButNotTheValue) {
  // Built by appending: g++ 12 warns falsely on "literal" + std::string here.
  const std::string hex127(127, 'A'), hex129(129, 'A'), exp257(257, '1');
  std::string low_top(1, '7'), bad_digit(1, 'G');
  low_top.append(127, 'F');
  bad_digit.append(127, 'A');
  const BadValue cases[] = {
      {"KR460_BACKENDS", "hid,usb", "backends"},
      {"KR460_BACKENDS", "sim,sim", "backends"},
      {"KR460_BACKENDS", "hid,,sim", "backends"},
      {"KR460_TIMEOUT_MS", "0", "timeout_ms"},
      {"KR460_TIMEOUT_MS", "-5", "timeout_ms"},
      {"KR460_TIMEOUT_MS", "10ms", "timeout_ms"},
      {"KR460_TIMEOUT_MS", "4294967296", "timeout_ms"},
      {"KR460_FAMILY_KEY_MODULUS", hex127.c_str(), "family_key_modulus"},
      {"KR460_FAMILY_KEY_MODULUS", hex129.c_str(), "family_key_modulus"},
      {"KR460_FAMILY_KEY_MODULUS", low_top.c_str(), "family_key_modulus"},
      {"KR460_FAMILY_KEY_MODULUS", bad_digit.c_str(), "family_key_modulus"},
      {"KR460_FAMILY_KEY_EXPONENT", "0000", "family_key_exponent"},
      {"KR460_FAMILY_KEY_EXPONENT", "1000X", "family_key_exponent"},
      {"KR460_FAMILY_KEY_EXPONENT", exp257.c_str(), "family_key_exponent"},
      {"KR460_WEB_ORIGINS", "example.org", "web_origins"},
      {"KR460_WEB_ORIGINS", "https://example.org/", "web_origins"},
      {"KR460_WEB_ORIGINS", "https://a.org,https//b.org", "web_origins"},
      {"KR460_WEB_ORIGINS", "http://127.0.0.1:99999", "web_origins"},
      {"KR460_CODEPAGE", "GB K", "codepage"},
      {"KR460_CODEPAGE", "NO-SUCH-CODEPAGE", "codepage"},
      {"KR460_DEV_PIN_FILE",
       "/tmp/a\x01"
       "b",
       "dev_pin_file"},
  };
  for (const BadValue &c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
    setenv(c.variable, c.value, 1);
    const std::string error = LoadError();
    EXPECT_THAT(error, HasSubstr(c.setting));
    EXPECT_THAT(error, HasSubstr(c.variable));
    // (Values too short to tell apart from the message's own words skip this.)
    if (std::strlen(c.value) >= 4) {
      EXPECT_THAT(error, Not(HasSubstr(c.value)));
    }
    unsetenv(c.variable);
  }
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

struct PinFileCase {
  const char *name;
  std::string content;
  mode_t mode;
  bool ok;
  const char *error_part;
};

TEST_F(SettingsTest, DeveloperPinFileIsPrivateAndExactly24Bytes) {
  const std::string pin = "0123456789ABCDEFGHIJKLMN";
  const PinFileCase cases[] = {
      {"plain", pin, 0600, true, ""},
      {"one newline", pin + "\n", 0400, true, ""},
      {"two newlines", pin + "\n\n", 0600, false, "24 bytes"},
      {"short", pin.substr(0, 23), 0600, false, "24 bytes"},
      {"long", pin + "X", 0600, false, "24 bytes"},
      {"much longer", pin + pin, 0600, false, "24 bytes"},
      {"group readable", pin, 0640, false, "group or others"},
      {"others readable", pin, 0604, false, "group or others"},
      {"group writable", pin, 0620, false, "group or others"},
      {"others writable", pin, 0602, false, "group or others"},
  };
  for (const PinFileCase &c : cases) {
    SCOPED_TRACE(c.name);
    Settings s;
    s.dev_pin_file = WriteFile("pin", c.content, c.mode);
    uint8_t out[24] = {};
    std::string error;
    EXPECT_EQ(ReadDevPinFile(s, out, &error), c.ok) << error;
    if (c.ok) {
      EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 24), pin);
    } else {
      EXPECT_THAT(error, HasSubstr(c.error_part));
      EXPECT_THAT(error, Not(HasSubstr(pin.substr(0, 8))));
    }
    std::filesystem::remove(s.dev_pin_file);
  }
  uint8_t out[24];
  std::string error;
  Settings none;
  EXPECT_FALSE(ReadDevPinFile(none, out, &error));
  EXPECT_THAT(error, HasSubstr("dev_pin_file"));
  none.dev_pin_file = home_ / "absent";
  EXPECT_FALSE(ReadDevPinFile(none, out, &error));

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

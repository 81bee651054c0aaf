// Settings on Windows: environment over HKEY_CURRENT_USER over
// HKEY_LOCAL_MACHINE (REG_SZ values named like the file keys), their
// errors, the defaults, policy (HKEY_LOCAL_MACHINE\Software\Policies) over
// all of them, and the developer PIN file's checks. The tests use a key of
// their own instead of Software\KR460 and Software\Policies\KR460.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "crypto/family_key.h"
#include "platform/settings.h"
#include "platform/win/settings_registry.h"
#include "platform/win/unique_handle.h"
#include "platform/win/wide_text.h"
#include "tests/platform/settings_cases.h"
#include "tests/windows/win_support.h"

namespace kr460::testing {
namespace {

using platform::Settings;
using platform::cases::Load;
using platform::cases::LoadError;

class WinSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = L"KR460-test-" + std::to_wstring(GetCurrentProcessId());
    subkey_ = L"Software\\" + name_;
    policy_ = L"Software\\Policies\\" + name_;
    platform::OverrideSettingsSubkeyForTesting(subkey_.c_str());
    for (const char *v : {"KR460_BACKENDS", "KR460_SIM_DIR", "KR460_TIMEOUT_MS", "KR460_CODEPAGE",
                          "KR460_DEV_PIN_FILE", "KR460_FAMILY_KEY_MODULUS",
                          "KR460_FAMILY_KEY_EXPONENT", "KR460_WEB_ORIGINS", "KR460_REGISTRY"})
      UnsetEnv(v);
  }
  void TearDown() override {
    for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
      for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE})
        RegDeleteKeyExW(root, subkey_.c_str(), view, 0);
      RegDeleteKeyExW(HKEY_LOCAL_MACHINE, policy_.c_str(), view, 0);
    }
    platform::OverrideSettingsSubkeyForTesting(nullptr);
  }
  // Values go to the 64-bit registry view unless `view` says otherwise.
  void Put(HKEY root, const char *name, const std::string &value, REGSAM view = KEY_WOW64_64KEY) {
    PutIn(root, subkey_, name, value, view);
  }
  void PutIn(HKEY root, const std::wstring &subkey, const char *name, const std::string &value,
             REGSAM view = KEY_WOW64_64KEY) {
    const std::wstring v = platform::Widen(value);
    PutValue(root, subkey, name, REG_SZ, v.c_str(),
             static_cast<DWORD>((v.size() + 1) * sizeof(wchar_t)), view);
  }
  void PutDword(HKEY root, const char *name, DWORD value) {
    PutValue(root, subkey_, name, REG_DWORD, &value, sizeof value, KEY_WOW64_64KEY);
  }
  void PutValue(HKEY root, const std::wstring &subkey, const char *name, DWORD type,
                const void *data, DWORD size, REGSAM view) {
    platform::UniqueHKey key;
    ASSERT_EQ(RegCreateKeyExW(root, subkey.c_str(), 0, nullptr, 0, KEY_SET_VALUE | view, nullptr,
                              key.put(), nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key.get(), platform::Widen(name).c_str(), 0, type,
                   static_cast<const BYTE *>(data), size);
  }
  void Drop(HKEY root, const char *name) {
    platform::UniqueHKey key;
    if (RegOpenKeyExW(root, subkey_.c_str(), 0, KEY_SET_VALUE | KEY_WOW64_64KEY, key.put()) !=
        ERROR_SUCCESS)
      return;
    RegDeleteValueW(key.get(), platform::Widen(name).c_str());
  }

  std::wstring name_, subkey_, policy_;
};

// Both builds read the one machine-wide key in the 64-bit registry view,
// which 64-bit installers and administrators write; a 32-bit process would
// otherwise be shown its WOW6432Node copy instead.
TEST_F(WinSettings, MachineValuesComeFromThe64BitRegistryView) {
  Put(HKEY_LOCAL_MACHINE, "timeout_ms", "1000", KEY_WOW64_32KEY);
  EXPECT_EQ(Load().timeout_ms, 30000u);
  Put(HKEY_LOCAL_MACHINE, "timeout_ms", "2000");
  EXPECT_EQ(Load().timeout_ms, 2000u);
}

TEST_F(WinSettings, Defaults) {
  const Settings s = Load();
  EXPECT_EQ(s.backends, std::vector<std::string>{"hid"});
  char local[MAX_PATH];
  ASSERT_GT(GetEnvironmentVariableA("LOCALAPPDATA", local, MAX_PATH), 0u);
  EXPECT_EQ(s.sim_dir, std::string(local) + "\\kr460-sim");
  EXPECT_EQ(s.timeout_ms, 30000u);
  // Compares the whole structure byte for byte, not just the modulus.
  EXPECT_EQ(std::memcmp(&s.family_key, &kDefaultFamilyPublicKey, sizeof s.family_key), 0);
  EXPECT_TRUE(s.codepage.empty());
  EXPECT_TRUE(s.dev_pin_file.empty());
  EXPECT_TRUE(s.web_origins.empty());
}

TEST_F(WinSettings, EnvironmentOverCurrentUserOverLocalMachine) {
  Put(HKEY_LOCAL_MACHINE, "timeout_ms", "1000");
  Put(HKEY_LOCAL_MACHINE, "codepage", "936");
  Put(HKEY_LOCAL_MACHINE, "backends", "sim");
  EXPECT_EQ(Load().timeout_ms, 1000u);
  // The surrounding blanks are part of the test: the value must still be read as 2000.
  Put(HKEY_CURRENT_USER, "timeout_ms", " 2000 ");
  EXPECT_EQ(Load().timeout_ms, 2000u);
  SetEnv("KR460_TIMEOUT_MS", "3000");
  // The sources are merged setting by setting: the timeout now comes from the environment, while
  // codepage and backends still come from HKEY_LOCAL_MACHINE.
  Settings s = Load();
  EXPECT_EQ(s.timeout_ms, 3000u);
  EXPECT_EQ(s.codepage, "936");
  EXPECT_EQ(s.backends, std::vector<std::string>{"sim"});
  // An empty variable means the default, whatever the registry says.
  SetEnv("KR460_TIMEOUT_MS", "");
  // The registry still holds 2000 and 1000 at this point, so an empty variable is not the same as
  // an unset one.
  EXPECT_EQ(Load().timeout_ms, 30000u);
  UnsetEnv("KR460_TIMEOUT_MS");
  // Both the variable and the user's value have to go before the machine's 1000 shows through
  // again.
  Drop(HKEY_CURRENT_USER, "timeout_ms");
  EXPECT_EQ(Load().timeout_ms, 1000u);
  Put(HKEY_CURRENT_USER, "sim_dir", "C:\\sims");
  EXPECT_EQ(Load().sim_dir, "C:\\sims");
}

TEST_F(WinSettings, ErrorsNameTheKeyAndTheSettingButNotTheValue) {
  Put(HKEY_CURRENT_USER, "timout_ms", "1000");
  std::string error = LoadError();
  EXPECT_NE(error.find("HKEY_CURRENT_USER\\Software\\KR460-test-"), std::string::npos) << error;
  EXPECT_NE(error.find("unknown setting 'timout_ms'"), std::string::npos) << error;
  // Each bad value is removed before the next is put, so that the following error can only be
  // about the new one.
  Drop(HKEY_CURRENT_USER, "timout_ms");

  // The number itself would be valid; only its type is wrong.
  PutDword(HKEY_LOCAL_MACHINE, "timeout_ms", 1000);
  error = LoadError();
  EXPECT_NE(error.find("HKEY_LOCAL_MACHINE"), std::string::npos) << error;
  EXPECT_NE(error.find("REG_SZ"), std::string::npos) << error;
  Drop(HKEY_LOCAL_MACHINE, "timeout_ms");

  // The text is distinctive so that the search below can tell whether the value leaked into the
  // message.
  Put(HKEY_LOCAL_MACHINE, "family_key_modulus", "secret-looking-value");
  error = LoadError();
  EXPECT_NE(error.find("family_key_modulus"), std::string::npos) << error;
  EXPECT_NE(error.find("HKEY_LOCAL_MACHINE"), std::string::npos) << error;
  EXPECT_EQ(error.find("secret-looking-value"), std::string::npos) << error;
  // The bad registry value stays in place, so the error must now name the variable, which takes
  // precedence.
  SetEnv("KR460_FAMILY_KEY_MODULUS", "x");
  error = LoadError();
  EXPECT_NE(error.find("KR460_FAMILY_KEY_MODULUS"), std::string::npos) << error;
}

// Policy's values (what Group Policy writes under
// HKEY_LOCAL_MACHINE\Software\Policies\KR460) win over the environment and
// both other keys.
TEST_F(WinSettings, PolicyWinsOverEverySource) {
  platform::cases::ExpectPolicyWins(
      [&](const char *key, const std::string &value) {
        PutIn(HKEY_LOCAL_MACHINE, policy_, key, value);
      },
      [&](const char *key, const std::string &value) { Put(HKEY_CURRENT_USER, key, value); },
      [](const char *variable, const std::string &value) { SetEnv(variable, value); },
      [&](const char *key, const char *variable) {
        UnsetEnv(variable);
        Drop(HKEY_CURRENT_USER, key);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, policy_.c_str());
      });
  // HKEY_LOCAL_MACHINE\Software\KR460 gives way too, key by key.
  Put(HKEY_LOCAL_MACHINE, "timeout_ms", "1");
  Put(HKEY_LOCAL_MACHINE, "sim_dir", "C:\\sims");
  PutIn(HKEY_LOCAL_MACHINE, policy_, "timeout_ms", "2");
  const Settings s = Load();
  EXPECT_EQ(s.timeout_ms, 2u);
  EXPECT_EQ(s.sim_dir, "C:\\sims");
  EXPECT_EQ(platform::PolicyKeys(s), std::vector<std::string>{"timeout_ms"});
  // Its errors name the policy key.
  PutIn(HKEY_LOCAL_MACHINE, policy_, "colour", "red");
  const std::string error = LoadError();
  EXPECT_NE(error.find("HKEY_LOCAL_MACHINE\\Software\\Policies\\KR460-test-"), std::string::npos)
      << error;
  EXPECT_NE(error.find("unknown setting 'colour'"), std::string::npos) << error;
}

// The variables are read through GetEnvironmentVariable, and parsed as on
// Linux.
TEST_F(WinSettings, MalformedValuesNameTheSettingButNotTheValue) {
  // The shared cases set and clear variables through these two callbacks, which leaves the
  // platform's own way of doing so to the caller.
  platform::cases::ExpectBadValuesRefused(
      [](const char *variable, const std::string &value) { SetEnv(variable, value); },
      [](const char *variable) { UnsetEnv(variable); });
}

TEST_F(WinSettings, DeveloperPinFileMustBeTheCallersAlone) {
  WinTempDir dir("pin");
  const std::string &pin = platform::cases::kPinFilePin;
  int n = 0;
  // A new file name for each case, so that no content or DACL carries over from the one before.
  auto next = [&] { return dir / ("pin" + std::to_string(n++)); };
  for (const platform::cases::PinFileCase &c : platform::cases::PinFileContents()) {
    const std::string path = next();
    WriteFileWithDacl(path, c.content, "");
    platform::cases::ExpectPinFileRead(path, c);
  }
  // Windows line ends, and the DACL: others may neither read nor write.
  struct AclCase {
    platform::cases::PinFileCase file;
    const char *aces;  // beyond SYSTEM and the caller
  };
  // The ACEs are SDDL: A allows, FR and FW are file read and file write, and WD is Everyone. The
  // refused rows hold a valid PIN, so only the DACL can be the reason for the refusal.
  const AclCase acls[] = {
      {{"a trailing CR LF", pin + "\r\n", true, ""}, ""},
      {{"others may read", pin, false, "other users"}, "(A;;FR;;;WD)"},
      {{"others may write", pin, false, "other users"}, "(A;;FW;;;WD)"},
  };
  for (const AclCase &c : acls) {
    const std::string path = next();
    WriteFileWithDacl(path, c.file.content, c.aces);
    platform::cases::ExpectPinFileRead(path, c.file);
  }
  // Neither a path where nothing exists nor a folder passes as a PIN file.
  platform::cases::ExpectNoPinFileRefused(dir / "missing", dir.path());
}

}  // namespace
}  // namespace kr460::testing

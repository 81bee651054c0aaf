// Loading the settings on Windows: defaults, then the REG_SZ values under
// HKEY_LOCAL_MACHINE\Software\KR460, then those under
// HKEY_CURRENT_USER\Software\KR460, then the environment; later sources win.
// Policy, the values under HKEY_LOCAL_MACHINE\Software\Policies\KR460 (where
// Group Policy writes them), wins over them all. Value names are the file
// keys of the Linux form; there is no file.
#include "platform/settings.h"

#include <windows.h>

#include <optional>

#include "crypto/family_key.h"
#include "platform/settings_keys.h"
#include "platform/win/settings_registry.h"
#include "platform/win/unique_handle.h"
#include "platform/win/wide_text.h"

namespace kr460::platform {
namespace {

// Empty and unset differ here: a variable set to nothing gives an empty string, not nullopt, so in
// LoadSettings it still overrides the registry.
std::optional<std::string> Env(const char *name) {
  const std::wstring wname = Widen(name);
  // The sizing call counts the terminating NUL and the filling call does not: for "abc" need is 4
  // and n is 3, so n >= need means the value no longer fits.
  const DWORD need = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (need == 0) return std::nullopt;  // not set
  std::wstring value(need, L'\0');
  const DWORD n = GetEnvironmentVariableW(wname.c_str(), value.data(), need);
  if (n >= need) return std::nullopt;  // changed in between
  value.resize(n);
  return Narrow(value);
}

constexpr const wchar_t *kSettingsSubkey = L"Software\\KR460";
constexpr const wchar_t *kPolicySubkey = L"Software\\Policies\\KR460";

std::wstring &SettingsSubkey() {
  static std::wstring subkey = kSettingsSubkey;
  return subkey;
}

std::wstring &PolicySubkey() {
  static std::wstring subkey = kPolicySubkey;
  return subkey;
}

// Reads every value of root\subkey into `raw`. A missing key is skipped.
// Always the 64-bit registry view, so that the 32-bit build reads the same
// machine settings and policy as the 64-bit one rather than its own
// WOW6432Node copy (HKCU's Software is one key for both; the flag is ignored
// on 32-bit Windows).
bool ReadRegistryValues(HKEY root, const char *root_name, const std::wstring &subkey,
                        RawSettings *raw, std::string *error) {
  const std::string where = std::string(root_name) + "\\" + Narrow(subkey);
  UniqueHKey held;
  const LSTATUS opened =
      RegOpenKeyExW(root, subkey.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, held.put());
  if (opened == ERROR_FILE_NOT_FOUND) return true;
  if (opened != ERROR_SUCCESS) {
    *error = "cannot read the registry key " + where + ": " +
             SystemErrorText(static_cast<DWORD>(opened));
    return false;
  }
  const HKEY key = held.get();
  bool ok = true;
  for (DWORD index = 0; ok; ++index) {
    wchar_t name[256];
    DWORD name_length = 256;
    DWORD type = 0;
    DWORD size = 0;
    LSTATUS r = RegEnumValueW(key, index, name, &name_length, nullptr, &type, nullptr, &size);
    if (r == ERROR_NO_MORE_ITEMS) break;
    const std::string value_name =
        r == ERROR_SUCCESS ? Narrow(std::wstring_view(name, name_length)) : "";
    if (r != ERROR_SUCCESS) {
      *error =
          "cannot read the registry key " + where + ": " + SystemErrorText(static_cast<DWORD>(r));
      ok = false;
    } else if (FindSettingKey(value_name) == nullptr) {
      *error = where + ": unknown setting '" + value_name + "'";
      ok = false;
    } else if (type != REG_SZ) {
      *error = where + ": the setting " + value_name + " must be a REG_SZ value";
      ok = false;
    } else {
      std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
      DWORD bytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
      r = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE *>(data.data()),
                           &bytes);
      if (r != ERROR_SUCCESS || type != REG_SZ) {
        *error = where + ": cannot read the setting " + value_name;
        ok = false;
      } else {
        data.resize(bytes / sizeof(wchar_t));
        while (!data.empty() && data.back() == L'\0') data.pop_back();
        (*raw)[value_name] = RawSettingValue{TrimSettingValue(Narrow(data)), where};
      }
    }
  }
  return ok;
}

// Empty when LOCALAPPDATA is unset or empty; the sim backend then lists no interfaces.
std::string DefaultSimDir() {
  if (auto local = Env("LOCALAPPDATA"); local && !local->empty()) return *local + "\\kr460-sim";
  return {};
}

void SetDefaults(Settings *s) {
  *s = Settings{};
  s->backends = {"hid"};
  s->sim_dir = DefaultSimDir();
  s->timeout_ms = 30000;
  s->family_key = kDefaultFamilyPublicKey;
}

}  // namespace

void OverrideSettingsSubkeyForTesting(const wchar_t *subkey) {
  SettingsSubkey() = subkey != nullptr ? subkey : kSettingsSubkey;
  if (subkey == nullptr) {
    PolicySubkey() = kPolicySubkey;
  } else {
    const std::wstring s = subkey;
    const std::size_t slash = s.find_last_of(L'\\');
    PolicySubkey() =
        L"Software\\Policies\\" + (slash == std::wstring::npos ? s : s.substr(slash + 1));
  }
}

bool LoadSettings(Settings *out, std::string *error) {
  std::string scratch;
  if (error == nullptr) error = &scratch;
  error->clear();

  // Group Policy writes the 64-bit view (the Policies key is shared between
  // the views on Windows; Wine keeps two), which 32-bit controls read too.
  RawSettings policy;
  if (!ReadRegistryValues(HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE", PolicySubkey(), &policy, error))
    return false;
  RawSettings raw;
  if (!ReadRegistryValues(HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE", SettingsSubkey(), &raw, error))
    return false;
  if (!ReadRegistryValues(HKEY_CURRENT_USER, "HKEY_CURRENT_USER", SettingsSubkey(), &raw, error))
    return false;
  for (const SettingKey &d : SettingKeys())
    if (auto v = Env(d.env)) raw[d.key] = RawSettingValue{TrimSettingValue(*v), d.env};

  Settings s;
  SetDefaults(&s);
  LayPolicyOver(policy, &raw, &s.policy_keys);
  if (!ApplySettingValues(raw, &s, error)) return false;
  // Class registrations live in the Windows registry itself.
  s.registry_read.clear();
  if (!s.registry.empty()) s.registry_read.push_back(s.registry);
  *out = std::move(s);
  return true;
}

}  // namespace kr460::platform

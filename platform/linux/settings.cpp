// Loading the settings: defaults, then /etc/kr460/kr460.conf, then the user's
// configuration file, then the environment; later sources win. Policy
// (/etc/kr460/policy.conf) wins over them all.
#include "platform/settings.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>

#include "crypto/family_key.h"
#include "platform/settings_keys.h"
#include "platform/small_file.h"

namespace kr460::platform {
namespace {

constexpr const char *kSystemConfig = "/etc/kr460/kr460.conf";
constexpr const char *kPolicyConfig = "/etc/kr460/policy.conf";
constexpr const char *kSystemRegistry = "/etc/kr460/registry";
// A configuration file is a few lines; anything larger is not one.
constexpr std::size_t kConfigFileLimit = 16 * 1024;

std::optional<std::string> Env(const char *name) {
  const char *v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::string HomeDir() {
  if (auto home = Env("HOME"); home && !home->empty()) return *home;
  struct passwd pw;
  struct passwd *res = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &res) == 0 && res != nullptr && res->pw_dir)
    return res->pw_dir;
  return {};
}

// An XDG base directory variable when it holds an absolute path; a relative
// one is ignored, as the XDG base directory rules say.
std::optional<std::string> XdgEnv(const char *var) {
  if (auto v = Env(var); v && !v->empty() && (*v)[0] == '/') return v;
  return std::nullopt;
}

// ${VAR:-$HOME/fallback}, or empty when neither is known.
std::string XdgDir(const char *var, const char *home_relative) {
  if (auto v = XdgEnv(var)) return *v;
  const std::string home = HomeDir();
  if (home.empty()) return {};
  return home + "/" + home_relative;
}

// Reads one configuration file into `raw`. A missing file is skipped unless
// it was named explicitly. The null device reads as an empty file, so that
// KR460_CONFIG=/dev/null stands for "no configuration file".
bool ReadConfigFile(const std::string &path, bool must_exist, RawSettings *raw, std::string *error,
                    bool policy = false) {
  // What the file says is taken as the caller's word: nobody else may have
  // written it. Policy is the administrator's word: only root may have.
  SmallFileRules rules{"the configuration file", kConfigFileLimit, false, true, true};
  if (policy) {
    rules.what = "the policy file";
    rules.null_device_is_empty = false;
    rules.root_owned = true;
  }
  std::string content;
  switch (ReadSmallFile(path, rules, &content, error)) {
    case SmallFileResult::kRead:
      break;
    case SmallFileResult::kMissing:
      if (!must_exist) {
        error->clear();
        return true;
      }
      return false;
    case SmallFileResult::kFailed:
      return false;
  }
  std::istringstream in(content);
  std::string line;
  unsigned number = 0;
  while (std::getline(in, line)) {
    ++number;
    const std::string text = TrimSettingValue(line);
    if (text.empty() || text[0] == '#') continue;
    const std::string where = path + ":" + std::to_string(number);
    const std::size_t eq = text.find('=');
    if (eq == std::string::npos) {
      *error = where + ": expected a line of the form key = value";
      return false;
    }
    const std::string key = TrimSettingValue(text.substr(0, eq));
    if (FindSettingKey(key) == nullptr) {
      *error = where + ": unknown setting '" + key + "'";
      return false;
    }
    (*raw)[key] = RawSettingValue{TrimSettingValue(text.substr(eq + 1)), where};
  }
  return true;
}

std::string DefaultSimDir() {
  if (auto run = XdgEnv("XDG_RUNTIME_DIR")) return *run + "/kr460-sim";
  return "/tmp/kr460-sim-" + std::to_string(getuid());
}

void SetDefaults(Settings *s) {
  *s = Settings{};
  // Simulated tokens only when asked for: the token protocol does not
  // authenticate the token, so a socket is trusted with every PIN sent to it.
  s->backends = {"hid"};
  s->sim_dir = DefaultSimDir();
  s->timeout_ms = kDefaultTimeoutMs;
  s->family_key = kDefaultFamilyPublicKey;
  s->registry = XdgDir("XDG_DATA_HOME", ".local/share");
  if (!s->registry.empty()) s->registry += "/kr460/registry";
}

}  // namespace

bool LoadSettings(Settings *out, std::string *error) {
  std::string scratch;
  if (error == nullptr) error = &scratch;
  error->clear();

  RawSettings policy;
  if (!ReadConfigFile(kPolicyConfig, false, &policy, error, true)) return false;
  RawSettings raw;
  if (!ReadConfigFile(kSystemConfig, false, &raw, error)) return false;
  if (auto named = Env("KR460_CONFIG"); named && !named->empty()) {
    if (!ReadConfigFile(*named, true, &raw, error)) return false;
  } else {
    const std::string dir = XdgDir("XDG_CONFIG_HOME", ".config");
    if (!dir.empty() && !ReadConfigFile(dir + "/kr460/kr460.conf", false, &raw, error))
      return false;
  }
  for (const SettingKey &d : SettingKeys())
    if (auto v = Env(d.env)) raw[d.key] = RawSettingValue{TrimSettingValue(*v), d.env};

  Settings s;
  SetDefaults(&s);
  LayPolicyOver(policy, &raw, &s.policy_keys);
  if (!ApplySettingValues(raw, &s, error)) return false;
  s.registry_read.clear();
  if (!s.registry.empty()) s.registry_read.push_back(s.registry);
  s.registry_read.push_back(kSystemRegistry);
  *out = std::move(s);
  return true;
}

}  // namespace kr460::platform

// The settings by name, for every source of both forms: each one's key (a
// configuration file key on Linux, a registry value name on Windows), its
// environment variable and the parser of its value; and applying the values
// that the sources gave.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "platform/settings.h"

namespace kr460::platform {

struct SettingKey {
  const char *key;
  const char *env;
  bool (*apply)(Settings *s, const std::string &value, std::string *why);
};

// Every setting, in a fixed order.
const std::vector<SettingKey> &SettingKeys();
// The setting of that key, or nullptr.
const SettingKey *FindSettingKey(const std::string &key);

// One value and where it came from ("file:line", a registry key or the
// variable's name), by key.
struct RawSettingValue {
  std::string value;
  std::string origin;
};
using RawSettings = std::map<std::string, RawSettingValue>;

// Without surrounding blanks and line ends.
std::string TrimSettingValue(const std::string &s);

// Lays the values that policy gave over `raw` (policy wins over every other
// source) and lists their keys in `policy_keys`, in the order of SettingKeys().
void LayPolicyOver(const RawSettings &policy, RawSettings *raw,
                   std::vector<std::string> *policy_keys);

// Applies the values onto `s`, which holds the defaults; an empty value
// keeps the default. False with "malformed setting KEY (from ORIGIN): WHY",
// which never repeats the value.
bool ApplySettingValues(const RawSettings &raw, Settings *s, std::string *error);

}  // namespace kr460::platform

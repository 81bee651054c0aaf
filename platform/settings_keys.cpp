/*
 * One table ties each key to its environment variable and to the parser that fills its field of
 * Settings; lookup, policy and parsing walk it, so they agree on the keys and their order. Values
 * stay raw text until ApplySettingValues, so LayPolicyOver must run before it to have an effect on
 * the result.
 */
#include "platform/settings_keys.h"

#include "platform/settings_values.h"

namespace kr460::platform {

// Built on the first call and constant from then on, so the pointers that FindSettingKey hands out
// stay valid. The lambdas capture nothing, which lets them convert to the plain function pointer
// in SettingKey.
const std::vector<SettingKey> &SettingKeys() {
  static const std::vector<SettingKey> keys = {
      {"backends", "KR460_BACKENDS",
       [](Settings *s, const std::string &v, std::string *why) {
         return ParseBackendList(v, &s->backends, why);
       }},
      {"sim_dir", "KR460_SIM_DIR",
       [](Settings *s, const std::string &v, std::string *why) {
         return ParsePathValue(v, &s->sim_dir, why);
       }},
      {"timeout_ms", "KR460_TIMEOUT_MS",
       [](Settings *s, const std::string &v, std::string *why) {
         return ParseTimeoutMs(v, &s->timeout_ms, why);
       }},
      {"family_key_modulus", "KR460_FAMILY_KEY_MODULUS",
       [](Settings *s, const std::string &v, std::string *why) {
         return ParseModulusHex(v, &s->family_key, why);
       }},
      {"family_key_exponent", "KR460_FAMILY_KEY_EXPONENT",
       [](Settings *s, const std::string &v, std::string *why) {
         return ParseExponentHex(v, &s->family_key, why);
       }},
      {"codepage", "KR460_CODEPAGE",
       [](Settings *s, const std::string &v, std::string *why) {
         return ParseCodepageName(v, &s->codepage, why);
       }},
      {"dev_pin_file", "KR460_DEV_PIN_FILE",
       [](Settings *s, const std::string &v, std::string *why) {
         return ParsePathValue(v, &s->dev_pin_file, why);
       }},
      {"web_origins", "KR460_WEB_ORIGINS",
       [](Settings *s, const std::string &v, std::string *why) {
         return ParseOriginList(v, &s->web_origins, why);
       }},
      {"registry", "KR460_REGISTRY",
       [](Settings *s, const std::string &v, std::string *why) {
         return ParsePathValue(v, &s->registry, why);
       }},
  };
  return keys;
}

const SettingKey *FindSettingKey(const std::string &key) {
  for (const SettingKey &d : SettingKeys())
    if (key == d.key) return &d;
  return nullptr;
}

std::string TrimSettingValue(const std::string &s) {
  const char *ws = " \t\r\n";
  const std::size_t b = s.find_first_not_of(ws);
  // Text of blanks only ends here; substr would throw for a start of npos.
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

void LayPolicyOver(const RawSettings &policy, RawSettings *raw,
                   std::vector<std::string> *policy_keys) {
  policy_keys->clear();
  // Walking the table, not the map, gives policy_keys its order and passes over policy keys that
  // the table lacks.
  for (const SettingKey &d : SettingKeys()) {
    auto it = policy.find(d.key);
    if (it == policy.end()) continue;
    (*raw)[d.key] = it->second;
    // A key with an empty policy value is listed too; it has replaced any other source's value, so
    // the default stands.
    policy_keys->push_back(d.key);
  }
}

const std::vector<std::string> &PolicyKeys(const Settings &s) { return s.policy_keys; }

bool SetByPolicy(const Settings &s, const std::string &key) {
  for (const std::string &k : s.policy_keys)
    if (k == key) return true;
  return false;
}

// Stops at the first malformed value in table order; fields applied before it keep their new
// values in *s.
bool ApplySettingValues(const RawSettings &raw, Settings *s, std::string *error) {
  for (const SettingKey &d : SettingKeys()) {
    auto it = raw.find(d.key);
    if (it == raw.end() || it->second.value.empty()) continue;  // empty: the default
    std::string why;
    if (!d.apply(s, it->second.value, &why)) {
      *error =
          "malformed setting " + std::string(d.key) + " (from " + it->second.origin + "): " + why;
      return false;
    }
  }
  return true;
}

}  // namespace kr460::platform

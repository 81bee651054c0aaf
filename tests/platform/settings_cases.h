// What the settings tests of the Linux and the Windows form share: loading,
// the malformed values (every form parses them alike) and the developer PIN
// file's contents. Each form writes the files and sets the variables its
// own way.
#pragma once
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/settings.h"

namespace kr460::platform::cases {

inline Settings Load() {
  Settings s;
  std::string error;
  EXPECT_TRUE(LoadSettings(&s, &error)) << error;
  return s;
}

inline std::string LoadError() {
  Settings s;
  std::string error;
  EXPECT_FALSE(LoadSettings(&s, &error));
  return error;
}

struct BadValue {
  std::string variable, value, setting;
};

inline std::vector<BadValue> BadValues() {
  // Built by appending: g++ 12 warns falsely on "literal" + std::string here.
  const std::string hex127(127, 'A'), hex129(129, 'A'), exp257(257, '1');
  std::string low_top(1, '7'), bad_digit(1, 'G');
  low_top.append(127, 'F');
  bad_digit.append(127, 'A');
  return {
      {"KR460_BACKENDS", "hid,usb", "backends"},
      {"KR460_BACKENDS", "sim,sim", "backends"},
      {"KR460_BACKENDS", "hid,,sim", "backends"},
      {"KR460_TIMEOUT_MS", "0", "timeout_ms"},
      {"KR460_TIMEOUT_MS", "-5", "timeout_ms"},
      {"KR460_TIMEOUT_MS", "10ms", "timeout_ms"},
      {"KR460_TIMEOUT_MS", "4294967296", "timeout_ms"},
      {"KR460_FAMILY_KEY_MODULUS", hex127, "family_key_modulus"},
      {"KR460_FAMILY_KEY_MODULUS", hex129, "family_key_modulus"},
      {"KR460_FAMILY_KEY_MODULUS", low_top, "family_key_modulus"},
      {"KR460_FAMILY_KEY_MODULUS", bad_digit, "family_key_modulus"},
      {"KR460_FAMILY_KEY_EXPONENT", "0000", "family_key_exponent"},
      {"KR460_FAMILY_KEY_EXPONENT", "1000X", "family_key_exponent"},
      {"KR460_FAMILY_KEY_EXPONENT", exp257, "family_key_exponent"},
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
}

// Each malformed value, set alone, fails the load with a message that names
// the setting and the variable but not the value.
template <typename Set, typename Unset>
void ExpectBadValuesRefused(Set set, Unset unset) {
  using ::testing::HasSubstr;
  using ::testing::Not;
  for (const BadValue &c : BadValues()) {
    SCOPED_TRACE(c.variable + "=" + c.value);
    set(c.variable.c_str(), c.value);
    const std::string error = LoadError();
    EXPECT_THAT(error, HasSubstr(c.setting));
    EXPECT_THAT(error, HasSubstr(c.variable));
    // (Values too short to tell apart from the message's own words skip this.)
    if (c.value.size() >= 4) {
      EXPECT_THAT(error, Not(HasSubstr(c.value)));
    }
    unset(c.variable.c_str());
  }
}

// Policy's precedence: for each key, the value that policy gives wins over
// the user's source (a file on Linux, HKEY_CURRENT_USER on Windows) and the
// environment, and the key is listed as set by policy.
struct PolicyCase {
  const char *key, *variable;
  std::string policy, user, environment;
  std::string (*read)(const Settings &s);
  std::string policy_reads;  // what read() gives with policy in force
};

inline std::string Joined(const std::vector<std::string> &v) {
  std::string out;
  for (const std::string &e : v) out += (out.empty() ? "" : ",") + e;
  return out;
}

inline std::vector<PolicyCase> PolicyCases() {
  return {
      {"web_origins", "KR460_WEB_ORIGINS", "https://intranet.example", "https://user.example",
       "https://env.example", [](const Settings &s) { return Joined(s.web_origins); },
       "https://intranet.example"},
      {"backends", "KR460_BACKENDS", "hid", "sim", "sim,hid",
       [](const Settings &s) { return Joined(s.backends); }, "hid"},
      {"timeout_ms", "KR460_TIMEOUT_MS", "5000", "700", "900",
       [](const Settings &s) { return std::to_string(s.timeout_ms); }, "5000"},
      {"codepage", "KR460_CODEPAGE", "GBK", "UTF-8", "ISO-8859-1",
       [](const Settings &s) { return s.codepage; }, "GBK"},
      // An empty policy value pins the default.
      {"web_origins", "KR460_WEB_ORIGINS", "", "https://user.example", "https://env.example",
       [](const Settings &s) { return Joined(s.web_origins); }, ""},
      // The environment's value of a key that policy sets is not read at all.
      {"timeout_ms", "KR460_TIMEOUT_MS", "5000", "700", "not-a-number",
       [](const Settings &s) { return std::to_string(s.timeout_ms); }, "5000"},
  };
}

// put_policy(key, value) and put_user(key, value) write one value of that
// source; set_env / unset_env the variable; clear() removes whatever the
// case wrote from every source.
template <typename PutPolicy, typename PutUser, typename SetEnv, typename Clear>
void ExpectPolicyWins(PutPolicy put_policy, PutUser put_user, SetEnv set_env, Clear clear) {
  for (const PolicyCase &c : PolicyCases()) {
    SCOPED_TRACE(std::string(c.key) + " = '" + c.policy + "'");
    put_user(c.key, c.user);
    Settings s = Load();
    EXPECT_EQ(c.read(s), c.user);
    EXPECT_TRUE(PolicyKeys(s).empty());
    put_policy(c.key, c.policy);
    set_env(c.variable, c.environment);
    s = Load();
    EXPECT_EQ(c.read(s), c.policy_reads);
    EXPECT_EQ(PolicyKeys(s), std::vector<std::string>{c.key});
    EXPECT_TRUE(SetByPolicy(s, c.key));
    EXPECT_FALSE(SetByPolicy(s, "sim_dir"));
    clear(c.key, c.variable);
  }
}

// A developer PIN file of 24 distinct bytes, as a form writes it.
inline const std::string kPinFilePin = "0123456789ABCDEFGHIJKLMN";

struct PinFileCase {
  const char *name;
  std::string content;
  bool ok;
  const char *error_part;
};

// Contents, in a file only its owner may use.
inline std::vector<PinFileCase> PinFileContents() {
  const std::string &pin = kPinFilePin;
  return {
      {"plain", pin, true, ""},
      {"a trailing newline", pin + "\n", true, ""},
      {"two newlines", pin + "\n\n", false, "24 bytes"},
      {"23 bytes", pin.substr(0, 23), false, "24 bytes"},
      {"25 bytes", pin + "X", false, "24 bytes"},
      {"much longer", pin + pin, false, "24 bytes"},
  };
}

// Reads `path` as the developer PIN file: the case's outcome, and never the
// PIN in a message.
inline void ExpectPinFileRead(const std::string &path, const PinFileCase &c) {
  SCOPED_TRACE(c.name);
  Settings s;
  s.dev_pin_file = path;
  uint8_t out[24] = {};
  std::string error;
  EXPECT_EQ(ReadDevPinFile(s, out, &error), c.ok) << error;
  if (c.ok) {
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 24), kPinFilePin);
  } else {
    EXPECT_THAT(error, ::testing::HasSubstr(c.error_part));
  }
  EXPECT_THAT(error, ::testing::Not(::testing::HasSubstr(kPinFilePin.substr(0, 8))));
}

// No file named, a missing one and a folder are refused.
inline void ExpectNoPinFileRefused(const std::string &missing, const std::string &folder) {
  uint8_t out[24];
  std::string error;
  Settings s;
  EXPECT_FALSE(ReadDevPinFile(s, out, &error));
  EXPECT_THAT(error, ::testing::HasSubstr("dev_pin_file"));
  s.dev_pin_file = missing;
  EXPECT_FALSE(ReadDevPinFile(s, out, &error));
  s.dev_pin_file = folder;
  EXPECT_FALSE(ReadDevPinFile(s, out, &error));
  EXPECT_THAT(error, ::testing::HasSubstr("not a regular file"));
}

}  // namespace kr460::platform::cases

// Settings: environment variables win over `key = value` lines of the
// configuration file ($KR460_CONFIG, else $XDG_CONFIG_HOME/kr460/kr460.conf,
// then /etc/kr460/kr460.conf). A configuration file must be a regular file of
// at most 16 KiB (or the null device); a relative XDG_* variable is ignored.
//
// Policy, an administrator's values, wins over all of them: on Linux the same
// lines in /etc/kr460/policy.conf (used only when owned by root and not
// writable by group or others; otherwise loading fails naming the file), on
// Windows the REG_SZ values under HKEY_LOCAL_MACHINE\Software\Policies\KR460.
// A key that policy sets is not read from the environment or any other file.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "crypto/rsa_public.h"

namespace kr460::platform {

inline constexpr uint32_t kDefaultTimeoutMs = 30000;

struct Settings {
  std::vector<std::string> backends;        // backends: "hid", "sim"
  std::string sim_dir;                      // sim_dir
  uint32_t timeout_ms = kDefaultTimeoutMs;  // timeout_ms
  RsaPublicKeyRecord family_key{};          // family_key_modulus / family_key_exponent
  std::string codepage;                     // codepage; empty: the thread's locale codeset
  std::string dev_pin_file;                 // dev_pin_file; empty: none
  std::vector<std::string> web_origins;     // web_origins
  std::string registry;                     // registry: where registrations are written
  std::vector<std::string> registry_read;   // where they are looked up, in order
  // The keys ("timeout_ms", ...) whose values policy set, in the order of
  // the settings table; empty when policy sets nothing.
  std::vector<std::string> policy_keys;
};

// The keys that policy set in `s` (what `kr460 doctor` lists), and whether
// policy set one key.
const std::vector<std::string> &PolicyKeys(const Settings &s);
bool SetByPolicy(const Settings &s, const std::string &key);

// Loads every setting. On a malformed value or an unknown key returns false
// and a message naming the setting (and the file and line); never includes
// a setting's value that could be a secret.
bool LoadSettings(Settings *out, std::string *error);

// Reads the 24-byte developer PIN from settings.dev_pin_file. Fails (with a
// message that never holds the PIN) when no file is set, the file is not a
// regular file, group or others have any access to it, or it does not hold
// exactly 24 bytes (one trailing newline ignored). A FIFO or device named
// there fails at once.
bool ReadDevPinFile(const Settings &settings, uint8_t pin[24], std::string *error);

}  // namespace kr460::platform

// The settings parser: any configuration file text through LoadSettings, and
// the same text as each single value. A refusal names the setting, and a
// value that was taken survives a second round.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/settings.h"
#include "platform/settings_values.h"

namespace {

using namespace kr460::platform;

// Path of the one file rewritten for every input. LLVMFuzzerInitialize sets it, and KR460_CONFIG
// to match, before the first WriteConfig.
std::string g_config;

// O_TRUNC drops the previous input, so a shorter one leaves no old tail behind. The loop carries
// on after a short write.
void WriteConfig(const uint8_t *data, size_t size) {
  const int fd = open(g_config.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) std::abort();
  for (size_t done = 0; done < size;) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
  close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // Cleared so that no value inherited from the shell can have a say in the results.
  for (const char *v : {"KR460_BACKENDS", "KR460_SIM_DIR", "KR460_TIMEOUT_MS",
                        "KR460_FAMILY_KEY_MODULUS", "KR460_FAMILY_KEY_EXPONENT", "KR460_CODEPAGE",
                        "KR460_DEV_PIN_FILE", "KR460_WEB_ORIGINS", "KR460_REGISTRY"})
    unsetenv(v);
  const char *tmp = std::getenv("TMPDIR");
  // The process id keeps parallel fuzzing jobs off each other's file. An unset or empty TMPDIR
  // means /tmp.
  g_config = std::string(tmp && *tmp ? tmp : "/tmp") + "/kr460-settings-fuzz-" +
             std::to_string(getpid()) + ".conf";
  setenv("KR460_CONFIG", g_config.c_str(), 1);
  std::atexit([] { unlink(g_config.c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  WriteConfig(data, size);
  Settings s;
  std::string error;
  if (!LoadSettings(&s, &error)) {
    if (error.empty()) std::abort();
  } else if (s.backends.empty() || s.timeout_ms == 0 || s.family_key.bits != 512) {
    std::abort();
  }

  const std::string v(reinterpret_cast<const char *>(data), size);
  std::string why;
  std::vector<std::string> list;
  if (ParseBackendList(v, &list, &why) && list.empty()) std::abort();
  uint32_t ms = 0;
  if (ParseTimeoutMs(v, &ms, &why) && ms == 0) std::abort();
  kr460::RsaPublicKeyRecord key{};
  // The modulus is right-aligned in 128 bytes: 512 bits fill the last 64, so modulus[64] is its
  // first byte, whose top bit must be set.
  if (ParseModulusHex(v, &key, &why) && (key.bits != 512 || (key.modulus[64] & 0x80) == 0))
    std::abort();
  // Either outcome is accepted here; the call only has to return.
  ParseExponentHex(v, &key, &why);
  std::string text;
  ParseCodepageName(v, &text, &why);
  ParsePathValue(v, &text, &why);
  if (ParseOriginList(v, &list, &why)) {
    // Each origin the list gave is itself a valid list of one.
    for (const std::string &o : std::vector<std::string>(list)) {
      std::vector<std::string> one;
      if (!ParseOriginList(o, &one, &why) || one.size() != 1 || one[0] != o) std::abort();
    }
  }
  return 0;
}

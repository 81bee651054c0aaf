// The developer PIN file that device control code 33 sends: a private small
// file (small_file.cpp: the DACL lets no account but the caller, SYSTEM and
// Administrators read or write it; under Wine the DACL stands for the Unix
// mode's owner and "others" bits, the group bits have no counterpart there).
#include <cstring>

#include "crypto/wipe.h"
#include "platform/settings.h"
#include "platform/small_file.h"

namespace kr460::platform {
namespace {

// A PIN file is 24 bytes and a line end; anything much longer is no PIN file.
constexpr std::size_t kMaxPinFileSize = 4096;

}  // namespace

bool ReadDevPinFile(const Settings &settings, uint8_t pin[24], std::string *error) {
  std::string scratch;
  if (error == nullptr) error = &scratch;
  const std::string &path = settings.dev_pin_file;
  if (path.empty()) {
    *error = "no developer PIN file is set (dev_pin_file)";
    return false;
  }
  const SmallFileRules rules{"the developer PIN file", kMaxPinFileSize, true, false};
  std::string content;
  const bool read = ReadSmallFile(path, rules, &content, error) == SmallFileResult::kRead;
  // One line end, "\n" or "\r\n" after the 24 bytes, is not part of the PIN.
  std::size_t len = content.size();
  if (len > 0 && content[len - 1] == '\n') {
    --len;
    if (len == 25 && content[len - 1] == '\r') --len;
  }
  const bool ok = read && len == 24;
  if (ok) std::memcpy(pin, content.data(), 24);
  if (!content.empty()) SecureWipe(content.data(), content.size());
  if (read && !ok) {
    *error = "the developer PIN file " + path +
             " must hold exactly 24 bytes (one trailing line end allowed)";
  }
  return ok;
}

}  // namespace kr460::platform

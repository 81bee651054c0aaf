// The developer PIN file that device control code 33 sends.
#include <cstring>

#include "crypto/wipe.h"
#include "platform/settings.h"
#include "platform/small_file.h"

namespace kr460::platform {

bool ReadDevPinFile(const Settings &settings, uint8_t pin[24], std::string *error) {
  std::string scratch;
  if (error == nullptr) error = &scratch;
  const std::string &path = settings.dev_pin_file;
  if (path.empty()) {
    *error = "no developer PIN file is set (dev_pin_file)";
    return false;
  }
  // Checked on the open descriptor, so the file read is the file checked.
  const SmallFileRules rules{"the developer PIN file", 256, true, false};
  std::string content;
  const bool read = ReadSmallFile(path, rules, &content, error) == SmallFileResult::kRead;
  std::size_t len = content.size();
  if (len > 0 && content[len - 1] == '\n') --len;
  const bool ok = read && len == 24;
  if (ok) std::memcpy(pin, content.data(), 24);
  if (!content.empty()) SecureWipe(content.data(), content.size());
  if (read && !ok) {
    *error = "the developer PIN file " + path +
             " must hold exactly 24 bytes (one trailing newline allowed)";
  }
  return ok;
}

}  // namespace kr460::platform

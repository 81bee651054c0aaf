// The developer PIN file that device control code 33 sends.
#include <cstring>

#include "crypto/wipe.h"
#include "platform/pin_file.h"
#include "platform/settings.h"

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
  std::string content;
  const bool read = ReadPinFile(path, "the developer PIN file", &content, error);
  const bool ok = read && content.size() == 24;
  if (ok) std::memcpy(pin, content.data(), 24);
  if (!content.empty()) SecureWipe(content.data(), content.size());
  if (read && !ok) {
    *error = "the developer PIN file " + path +
             " must hold exactly 24 bytes (one trailing line end allowed)";
  }
  return ok;
}

}  // namespace kr460::platform

#include "platform/pin_file.h"

#include "crypto/wipe.h"
#include "platform/small_file.h"

namespace kr460::platform {
namespace {

// A PIN and a line end; anything longer is no PIN file.
constexpr std::size_t kMostPinFileBytes = 256;

}  // namespace

bool ReadPinFile(const std::string &path, const char *what, std::string *pin, std::string *why) {
  pin->clear();
  const SmallFileRules rules{what, kMostPinFileBytes, true, false};
  std::string content;
  const bool read = ReadSmallFile(path, rules, &content, why) == SmallFileResult::kRead;
  std::size_t len = content.size();
  if (len > 0 && content[len - 1] == '\n') {
    --len;
#ifdef _WIN32
    if (len > 0 && content[len - 1] == '\r') --len;
#endif
  }
  if (read) {
    pin->reserve(len);  // no reallocation leaves a piece of the PIN behind
    pin->assign(content.data(), len);
  }
  if (!content.empty()) SecureWipe(content.data(), content.size());
  return read;
}

}  // namespace kr460::platform

// A PIN file on every system: a private small file (platform/small_file.h:
// on Linux closed to group and others, on Windows by its DACL to other
// accounts), its bytes the PIN but for one trailing line end.
#include "crypto/wipe.h"
#include "host/pin_input.h"
#include "platform/small_file.h"

namespace kr460::host {
namespace {

// A PIN and a line end; anything longer is no PIN file.
constexpr std::size_t kMostPinFileBytes = 256;

}  // namespace

bool ReadPinFile(const std::string &path, std::string *pin, std::string *error) {
  pin->clear();
  const platform::SmallFileRules rules{"the PIN file", kMostPinFileBytes, true, false};
  std::string content;
  const bool read =
      platform::ReadSmallFile(path, rules, &content, error) == platform::SmallFileResult::kRead;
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

}  // namespace kr460::host

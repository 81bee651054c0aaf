// Which backends a scan uses, and which backend a device path belongs to.
#include <string>

#include "platform/backends.h"
#include "platform/settings.h"

namespace kr460::platform {
namespace {

// A function-local static is built on first use, so it does not depend on the initialization order
// of other files.
std::vector<const Backend *> &Overrides() {
  static std::vector<const Backend *> backends;
  return backends;
}

const Backend *BackendNamed(const std::string &name) {
  for (const Backend *b : {&kHidBackend, &kSimBackend})
    if (name == b->name) return b;
  return nullptr;
}

}  // namespace

// A non-empty override hides the settings altogether. Otherwise the order of the names is kept,
// unknown names are skipped and a repeated name is listed twice.
std::vector<const Backend *> ActiveBackends(const Settings &settings) {
  if (!Overrides().empty()) return Overrides();
  std::vector<const Backend *> out;
  for (const std::string &name : settings.backends)
    if (const Backend *b = BackendNamed(name)) out.push_back(b);
  return out;
}

// Only active backends are asked, and the first to claim the path wins.
const Backend *BackendForPath(const Settings &settings, const char *path) {
  if (path == nullptr) return nullptr;
  for (const Backend *b : ActiveBackends(settings))
    if (b->owns_path(path)) return b;
  return nullptr;
}

void OverrideBackendsForTesting(std::vector<const Backend *> backends) {
  Overrides() = std::move(backends);
}

}  // namespace kr460::platform

// Where a loaded module lives (dladdr on Linux, GetModuleFileNameW on
// Windows, where the path is UTF-8).
#pragma once
#include <string>

namespace kr460::platform {

// Absolute path of the shared object (or program) that holds `address`,
// with symbolic links of its folder resolved; "" when it cannot be found.
std::string ModulePath(const void *address);

// The folder of that path without a trailing "/" ("/" for the root; on
// Windows without a trailing backslash, "C:\" for a drive's root); "" on
// failure.
std::string ModuleFolder(const void *address);

}  // namespace kr460::platform

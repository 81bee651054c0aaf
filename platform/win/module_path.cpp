// Where a loaded module lives: GetModuleFileNameW of the module that holds
// an address, as UTF-8.
#include "platform/module_path.h"

#include <windows.h>

#include "platform/win/module_file.h"
#include "platform/win/wide_text.h"

namespace kr460::platform {

std::wstring ModuleFileName(HMODULE module) {
  // Long paths (\\?\...) reach 32767 characters.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    if (path.size() >= 32768) return {};
    path.resize(path.size() * 2);
  }
}

std::string ModulePath(const void *address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(address), &module))
    return {};
  return Narrow(ModuleFileName(module));
}

std::string ModuleFolder(const void *address) {
  const std::string path = ModulePath(address);
  const std::size_t sep = path.find_last_of("\\/");
  if (sep == std::string::npos) return {};
  // A drive's root keeps its separator ("C:\").
  if (sep == 2 && path[1] == ':') return path.substr(0, 3);
  return path.substr(0, sep);
}

}  // namespace kr460::platform

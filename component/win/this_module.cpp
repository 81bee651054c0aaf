#include "component/win/this_module.h"

namespace kr460::component::win {

HMODULE ThisModuleHandle() {
  HMODULE module = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&ThisModuleHandle), &module);
  return module;
}

std::wstring ThisModulePath() {
  const HMODULE module = ThisModuleHandle();
  if (module == nullptr) return {};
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

}  // namespace kr460::component::win

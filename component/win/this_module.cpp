/*
 * Asks Windows which loaded module contains one of this file's own functions, and reads the
 * module's path from that handle.
 */
#include "component/win/this_module.h"

#include "platform/win/module_file.h"

namespace kr460::component::win {

HMODULE ThisModuleHandle() {
  HMODULE module = nullptr;
  // The reference count stays unchanged, so callers must not pass the handle to FreeLibrary.
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&ThisModuleHandle), &module);
  return module;
}

std::wstring ThisModulePath() {
  const HMODULE module = ThisModuleHandle();
  return module == nullptr ? std::wstring() : platform::ModuleFileName(module);
}

}  // namespace kr460::component::win

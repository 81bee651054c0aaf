// The DLL that holds this code: its handle and its full path.
#pragma once
#include <windows.h>

#include <string>

namespace kr460::component::win {

HMODULE ThisModuleHandle();

// GetModuleFileNameW of this DLL, at any length; "" when it cannot be read.
std::wstring ThisModulePath();

}  // namespace kr460::component::win

// The file a loaded module was loaded from, in full (long paths included).
#pragma once
#include <windows.h>

#include <string>

namespace kr460::platform {

// GetModuleFileNameW of `module`, grown until the name fits; empty when it
// cannot be had.
std::wstring ModuleFileName(HMODULE module);

}  // namespace kr460::platform

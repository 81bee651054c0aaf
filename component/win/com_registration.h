// Registration of the module's class and type library in the Windows
// registry.
//
// DllRegisterServer writes the class's entries (component/registry_entries.h,
// with this DLL's full path) machine-wide, under
// HKEY_LOCAL_MACHINE\Software\Classes (what HKEY_CLASSES_ROOT shows every
// user), when the caller may write there; otherwise per user, under
// HKEY_CURRENT_USER\Software\Classes.
// The CLSID's key is replaced as a whole. Then it registers the type library
// (TYPELIB 1 of this DLL) in the same scope. A registration that fails half
// way removes what it wrote.
//
// DllUnregisterServer removes exactly those entries from both scopes: the
// CLSID's key as a whole (never the CLSID key above it), the ProgIDs'
// values and subkeys, each ProgID key itself once nothing else is left in
// it, and the type library's registration.
#pragma once
#include <windows.h>

namespace kr460::component::win {

HRESULT RegisterServer();
HRESULT UnregisterServer();

}  // namespace kr460::component::win

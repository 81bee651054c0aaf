// The module's class object (IClassFactory). It is static data of the DLL:
// its own references do not keep the module loaded; LockServer does, and
// DllCanUnloadNow counts those locks with the live objects.
#pragma once
#include <windows.h>
#include <unknwn.h>

namespace kr460::component::win {

// DllGetClassObject for this module's one CLSID; any other, the other
// control's included, is CLASS_E_CLASSNOTAVAILABLE.
HRESULT GetClassFactory(REFCLSID clsid, REFIID iid, void **out);

}  // namespace kr460::component::win

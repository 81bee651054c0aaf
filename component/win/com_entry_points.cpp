// The four entry points of a control module of the Windows form, the DLL's
// only exports (its .def file lists them).
#include <windows.h>
#include <objbase.h>

#include "component/module.h"
#include "component/win/class_factory.h"
#include "component/win/com_registration.h"
#include "component/win/type_library.h"

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID *out) {
  return kr460::component::win::GetClassFactory(clsid, iid, out);
}

// S_OK once no object lives and no LockServer lock is held; the module's
// type library is dropped then.
extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow(void) {
  kr460::component::MethodLock lock;
  const HRESULT hr = kr460::component::CanUnloadNow();
  if (hr == S_OK) kr460::component::win::ReleaseTypeLibrary();
  return hr;
}

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer(void) {
  kr460::component::MethodLock lock;
  return kr460::component::win::RegisterServer();
}

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer(void) {
  kr460::component::MethodLock lock;
  return kr460::component::win::UnregisterServer();
}

// The four entry points of a control module of the Linux form, compiled into
// each module with the module shell (the Windows form's are in
// win/com_entry_points.cpp).
#include "component/module.h"
#include "component/module_shell.h"
#include "component/linux/registration.h"
#include "kr460/module_entry.h"

extern "C" HRESULT DllGetClassObject(const GUID *clsid, const GUID *iid, void **out) {
  // Refuses every CLSID but this module's own, the other control's included.
  return kr460::component::GetClassObject(kr460::component::ThisClass(), clsid, iid, out);
}

extern "C" HRESULT DllCanUnloadNow(void) {
  kr460::component::MethodLock lock;
  return kr460::component::CanUnloadNow();
}

extern "C" HRESULT DllRegisterServer(void) {
  kr460::component::MethodLock lock;
  // The address of the module's own (hidden) data names this module's file.
  return kr460::component::RegisterClassFile(*kr460::component::ThisTypeInfo(),
                                             &kr460::component::ThisClass());
}

extern "C" HRESULT DllUnregisterServer(void) {
  kr460::component::MethodLock lock;
  return kr460::component::UnregisterClassFile(*kr460::component::ThisTypeInfo());
}

#include "component/module_shell.h"

#include "component/module.h"
#include "component/registration.h"
#include "kr460/module_entry.h"

namespace kr460::component {
namespace {

ControlClass g_class = {{&kClassObjectVtbl}, &kThisModule};

}  // namespace

ControlClass &ThisClass() { return g_class; }

const KRTypeInfo *ThisTypeInfo() { return kThisModule.type_info; }

HRESULT CreateThisObject(KRObject **out) { return CreateObject(g_class, out); }

void ReleaseThisObject(KRObject *obj) {
  if (IsObjectOf(g_class, obj)) ReleaseObject(obj);
}

}  // namespace kr460::component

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

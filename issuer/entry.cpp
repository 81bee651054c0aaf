// The module's entry points, its plain interface and the dispatch form's
// calls.
#include <new>

#include "component/module.h"
#include "component/registration.h"
#include "issuer/codes.h"
#include "issuer/identity.h"
#include "issuer/methods.h"
#include "issuer/notify.h"
#include "issuer/session.h"
#include "kr460/keyissuer.h"

namespace kr460::issuer {
namespace {

// The module lock is held for the whole call (host callbacks included); a
// lack of memory ends the call with -4 (the steps have closed the token).
template <typename Body>
HRESULT StatusCall(KRObject *obj, int32_t *lRetval, Body body) {
  if (lRetval == nullptr || !component::IsObjectOf(IssuerClass(), obj)) return E_POINTER;
  component::MethodLock lock;
  int32_t status;
  try {
    status = body();
  } catch (const std::bad_alloc &) {
    status = kPinMissing;
  }
  *lRetval = status;
  return status == kDone ? S_OK : S_FALSE;
}

HRESULT PutStatus(HRESULT hr, int32_t status, KRValue *result) {
  if (hr == S_OK || hr == S_FALSE) {
    result->vt = KR_VT_I4;
    result->u.i4 = status;
  }
  return hr;
}

HRESULT CallInitKR460(KRObject *o, const KRValue *a, KRValue *r) {
  int32_t v = 0;
  const HRESULT hr = KeyIssuer_InitKR460(o, a[0].u.str, &v);  // v is read after the call
  return PutStatus(hr, v, r);
}

HRESULT CallResetPIN(KRObject *o, const KRValue *a, KRValue *r) {
  int32_t v = 0;
  const HRESULT hr = KeyIssuer_ResetPIN(o, a[0].u.str, &v);  // v is read after the call
  return PutStatus(hr, v, r);
}

constexpr component::MethodThunk kThunks[] = {CallInitKR460, CallResetPIN};

component::ControlClass g_class = {{&component::kClassObjectVtbl}, &kTypeInfo, kThunks};

}  // namespace

component::ControlClass &IssuerClass() { return g_class; }

}  // namespace kr460::issuer

using kr460::issuer::IssuerClass;
using kr460::issuer::kTypeInfo;

extern "C" HRESULT DllGetClassObject(const GUID *clsid, const GUID *iid, void **out) {
  // Refuses every CLSID but this module's own, the application control's
  // included.
  return kr460::component::GetClassObject(IssuerClass(), clsid, iid, out);
}

extern "C" HRESULT DllCanUnloadNow(void) {
  kr460::component::MethodLock lock;
  return kr460::component::CanUnloadNow();
}

extern "C" HRESULT DllRegisterServer(void) {
  kr460::component::MethodLock lock;
  // The address of the module's own (hidden) data names this module's file.
  return kr460::component::RegisterClassFile(kTypeInfo, &kTypeInfo);
}

extern "C" HRESULT DllUnregisterServer(void) {
  kr460::component::MethodLock lock;
  return kr460::component::UnregisterClassFile(kTypeInfo);
}

extern "C" const KRTypeInfo *KeyIssuer_TypeInfo(void) { return &kTypeInfo; }

extern "C" HRESULT KeyIssuer_Create(KRObject **out) {
  return kr460::component::CreateObject(IssuerClass(), out);
}

extern "C" void KeyIssuer_Release(KRObject *obj) {
  if (kr460::component::IsObjectOf(IssuerClass(), obj)) kr460::component::ReleaseObject(obj);
}

extern "C" void KeyIssuer_SetMessageCallback(KRMessageCallback cb, void *user) {
  kr460::component::MethodLock lock;
  kr460::issuer::SetMessageCallback(cb, user);
}

extern "C" void KeyIssuer_SetProgressCallback(KRProgressCallback cb, void *user) {
  kr460::component::MethodLock lock;
  kr460::issuer::SetProgressCallback(cb, user);
}

extern "C" HRESULT KeyIssuer_InitKR460(KRObject *obj, const char *DevPIN, int32_t *lRetval) {
  return kr460::issuer::StatusCall(obj, lRetval, [&] { return kr460::issuer::InitKR460(DevPIN); });
}

extern "C" HRESULT KeyIssuer_ResetPIN(KRObject *obj, const char *DevPIN, int32_t *lRetval) {
  return kr460::issuer::StatusCall(obj, lRetval, [&] { return kr460::issuer::ResetPIN(DevPIN); });
}

// The module's entry points, its class and the dispatch form's calls.
#include "appcontrol/identity.h"
#include "component/module.h"
#include "component/registration.h"
#include "component/text.h"
#include "kr460/kr460app.h"

namespace kr460::app {
namespace {

using component::MethodThunk;

// S_FALSE also carries a value: a method that runs out of memory ends with S_FALSE and status -4,
// and the script side must still see that -4. On any other code the result keeps whatever type the
// caller gave it.
HRESULT PutStatus(HRESULT hr, int32_t status, KRValue *result) {
  if (hr == S_OK || hr == S_FALSE) {
    result->vt = KR_VT_I4;
    result->u.i4 = status;
  }
  return hr;
}

// Unlike a status, a string counts only with S_OK; with S_FALSE the result is left untouched. The
// pointer itself is stored, not a copy, so the result then holds the method's own allocation.
HRESULT PutString(HRESULT hr, char *s, KRValue *result) {
  if (hr == S_OK) {
    result->vt = KR_VT_BSTR;
    result->u.str = s;
  }
  return hr;
}

// Arguments come coerced to the method table's types.
#define KR460_STRING_THUNK(name, ...)                                    \
  HRESULT Call##name(KRObject *o, const KRValue *a, KRValue *r) {       \
    (void)a;                                                             \
    char *s = nullptr;                                                   \
    HRESULT hr = KR460App_##name(o, ##__VA_ARGS__, &s);                  \
    return PutString(hr, s, r);                                          \
  }
// The arguments are read straight from the union without looking at vt, so each expression in an
// expansion must use the member that fits the type declared for that parameter in identity.cpp.
// The starting 0 equals kDone, but PutStatus passes it on only with S_OK or S_FALSE.
#define KR460_STATUS_THUNK(name, ...)                                    \
  HRESULT Call##name(KRObject *o, const KRValue *a, KRValue *r) {       \
    (void)a;                                                             \
    int32_t v = 0;                                                       \
    HRESULT hr = KR460App_##name(o, ##__VA_ARGS__, &v);                  \
    return PutStatus(hr, v, r);                                          \
  }

HRESULT CallGetSN(KRObject *o, const KRValue *, KRValue *r) {
  char *s = nullptr;
  HRESULT hr = KR460App_GetSN(o, &s);
  return PutString(hr, s, r);
}
// The count is unsigned and so bypasses PutStatus. It is kept on S_FALSE as well, because Enum
// sets it before reporting a failed scan that way.
HRESULT CallEnum(KRObject *o, const KRValue *, KRValue *r) {
  uint32_t count = 0;
  HRESULT hr = KR460App_Enum(o, &count);
  if (hr == S_OK || hr == S_FALSE) {
    r->vt = KR_VT_UI4;
    r->u.ui4 = count;
  }
  return hr;
}
HRESULT CallOpen(KRObject *o, const KRValue *, KRValue *r) {
  int32_t v = 0;
  HRESULT hr = KR460App_Open(o, &v);
  return PutStatus(hr, v, r);
}
// The index into a is the parameter's position in its table row. Write, for example, is declared
// UI4, UI4, BSTR and therefore reads a[0].u.ui4, a[1].u.ui4 and a[2].u.str.
KR460_STATUS_THUNK(VerifyPIN, a[0].u.ui4, a[1].u.str)
KR460_STATUS_THUNK(Write, a[0].u.ui4, a[1].u.ui4, a[2].u.str)
KR460_STRING_THUNK(Read, a[0].u.ui2, a[1].u.ui1)
KR460_STRING_THUNK(RSAEncrypt, a[0].u.str)
KR460_STRING_THUNK(RSADecrypt, a[0].u.str)
KR460_STATUS_THUNK(SetTDESKey, a[0].u.str)
KR460_STRING_THUNK(TDESEncrypt, a[0].u.str)
KR460_STRING_THUNK(TDESDecrypt, a[0].u.str)
HRESULT CallGetCustomerName(KRObject *o, const KRValue *, KRValue *r) {
  char *s = nullptr;
  HRESULT hr = KR460App_GetCustomerName(o, &s);
  return PutString(hr, s, r);
}
KR460_STATUS_THUNK(SetCustomerName, a[0].u.str)
KR460_STATUS_THUNK(ChangPIN, a[0].u.ui4, a[1].u.str, a[2].u.str, a[3].u.ui1)
HRESULT CallGenRSAKey(KRObject *o, const KRValue *, KRValue *r) {
  int32_t v = 0;
  HRESULT hr = KR460App_GenRSAKey(o, &v);
  return PutStatus(hr, v, r);
}
// Both numbers stay signed on the way through, so a negative offset reaches ReadData as such and
// is refused there instead of turning into a huge one.
KR460_STRING_THUNK(ReadData, a[0].u.i4, a[1].u.i4)
HRESULT CallClose(KRObject *o, const KRValue *, KRValue *r) {
  int32_t v = 0;
  HRESULT hr = KR460App_Close(o, &v);
  return PutStatus(hr, v, r);
}
// The type information declares this result, like that of ExportPubKey, as a VARIANT; what
// PutString places in it is a BSTR.
KR460_STRING_THUNK(ReadData2, a[0].u.ui2, a[1].u.ui1)
KR460_STATUS_THUNK(OpenDevice, a[0].u.ui1, a[1].u.str)
KR460_STRING_THUNK(Sign, a[0].u.str, a[1].u.i4)
KR460_STRING_THUNK(ExportPubKey, a[0].u.str)
#undef KR460_STRING_THUNK
#undef KR460_STATUS_THUNK

constexpr MethodThunk kThunks[] = {
    CallGetSN,       CallEnum,           CallOpen,        CallVerifyPIN,  CallWrite,
    CallRead,        CallRSAEncrypt,     CallRSADecrypt,  CallSetTDESKey, CallTDESEncrypt,
    CallTDESDecrypt, CallGetCustomerName, CallSetCustomerName, CallChangPIN, CallGenRSAKey,
    CallReadData,    CallClose,          CallReadData2,   CallOpenDevice, CallSign,
    CallExportPubKey,
};
// This catches a missing or extra thunk, not two that are swapped. The order must follow ids 1 to
// 21 of the method table in identity.cpp, so a new method needs its entry at the same position in
// both.
static_assert(sizeof kThunks / sizeof kThunks[0] == 21);

// Only the address of kTypeInfo is taken here, so it does not matter which of the two source files
// is initialized first.
component::ControlClass g_class = {{&component::kClassObjectVtbl}, &kTypeInfo, kThunks};

}  // namespace

component::ControlClass &AppClass() { return g_class; }

}  // namespace kr460::app

using kr460::app::AppClass;
using kr460::app::kTypeInfo;

extern "C" HRESULT DllGetClassObject(const GUID *clsid, const GUID *iid, void **out) {
  return kr460::component::GetClassObject(AppClass(), clsid, iid, out);
}

extern "C" HRESULT DllCanUnloadNow(void) { return kr460::component::CanUnloadNow(); }

// The lock is held for the whole registration. The function passes its own address because that is
// certain to lie inside this module.
extern "C" HRESULT DllRegisterServer(void) {
  kr460::component::MethodLock lock;
  return kr460::component::RegisterClassFile(kTypeInfo, reinterpret_cast<const void *>(&DllRegisterServer));
}

extern "C" HRESULT DllUnregisterServer(void) {
  kr460::component::MethodLock lock;
  return kr460::component::UnregisterClassFile(kTypeInfo);
}

extern "C" const KRTypeInfo *KR460App_TypeInfo(void) { return &kTypeInfo; }

extern "C" HRESULT KR460App_Create(KRObject **out) {
  return kr460::component::CreateObject(AppClass(), out);
}

// The object is checked against this class first, and a pointer that fails the check is ignored
// without any report, as the function returns nothing.
extern "C" void KR460App_Release(KRObject *obj) {
  if (kr460::component::IsObjectOf(AppClass(), obj)) kr460::component::ReleaseObject(obj);
}

// The methods build their strings with the component's NewString and ResultString, so callers give
// them back here instead of using their own free.
extern "C" void KR460App_FreeString(char *s) { kr460::component::FreeString(s); }

#include "component/control_class.h"

#include <atomic>
#include <mutex>
#include <new>
#include <set>

#include "component/dispatch.h"
#include "component/guid.h"
#include "component/module.h"
#include "component/safety.h"
#include "component/text.h"

namespace kr460::component {
namespace {

struct Object {
  KRObject base;  // first: a KRObject* is an Object*
  const ControlClass *cls;
  std::atomic<uint32_t> refs;
  uint32_t safety;                    // current object safety options, 0 when made
  std::atomic<uint32_t> last_result;  // the library result behind the last call
};

// The live objects of this module, so that the plain functions can refuse a
// pointer that is not one of them.
std::mutex &LiveMutex() {
  static std::mutex m;
  return m;
}
// Hold LiveMutex() around every use: objects may be made, released and looked up on different
// threads, and std::set does not lock itself.
std::set<const KRObject *> &Live() {
  static std::set<const KRObject *> live;
  return live;
}

Object *AsObject(KRObject *self) { return reinterpret_cast<Object *>(self); }

const KRTypeInfo &TypeInfoOf(const ControlClass &cls) { return *cls.module->type_info; }

// All five interfaces are served by the same pointer and the same table, so QueryInterface only
// has to decide yes or no.
bool HandsOut(const ControlClass &cls, const GUID &iid) {
  return GuidEqual(iid, KR_IID_IUnknown) || GuidEqual(iid, TypeInfoOf(cls).iid) ||
         GuidEqual(iid, KR_IID_IDispatch) || GuidEqual(iid, KR_IID_IObjectSafety) ||
         GuidEqual(iid, KR_IID_IProvideClassInfo);
}

HRESULT ObjQueryInterface(KRObject *self, const GUID *iid, void **out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (iid == nullptr) return E_POINTER;
  if (!HandsOut(*AsObject(self)->cls, *iid)) return E_NOINTERFACE;
  // The reference is taken before the pointer is handed out; the caller owes one Release for each
  // S_OK.
  self->vtbl->AddRef(self);
  *out = self;
  return S_OK;
}

uint32_t ObjAddRef(KRObject *self) { return ++AsObject(self)->refs; }

uint32_t ObjRelease(KRObject *self) {
  Object *o = AsObject(self);
  uint32_t left = --o->refs;
  if (left == 0) {
    {
      // The address must leave the set before the memory is freed. Otherwise a new object could be
      // given the same address, and this erase would then remove the entry of that live object.
      std::lock_guard<std::mutex> g(LiveMutex());
      Live().erase(self);
    }
    delete o;
    // Comes last, so the module still counts the object while it is being deleted.
    ModuleRelease();
  }
  return left;
}

HRESULT ObjGetTypeInfo(KRObject *self, const KRTypeInfo **out) {
  if (out == nullptr) return E_POINTER;
  *out = &TypeInfoOf(*AsObject(self)->cls);
  return S_OK;
}

HRESULT ObjGetIDOfName(KRObject *self, const char *name, int32_t *dispid) {
  if (name == nullptr || dispid == nullptr) return E_POINTER;
  const MethodRow *m = FindRow(AsObject(self)->cls->module->methods, name);
  if (m == nullptr) {
    *dispid = -1;
    return DISP_E_UNKNOWNNAME;
  }
  *dispid = m->dispid;
  return S_OK;
}

HRESULT ObjInvoke(KRObject *self, int32_t dispid, const KRValue *args, uint32_t arg_count,
                  KRValue *result) {
  return Invoke(*AsObject(self)->cls, self, dispid, args, arg_count, result);
}

HRESULT ObjGetSafety(KRObject *self, const GUID *iid, uint32_t *supported, uint32_t *enabled) {
  Object *o = AsObject(self);
  // safety is a plain integer, so reading it here and writing it in ObjSetSafety both happen under
  // the module lock.
  MethodLock lock;
  return GetSafetyOptions(TypeInfoOf(*o->cls).iid, o->safety, iid, supported, enabled);
}

HRESULT ObjSetSafety(KRObject *self, const GUID *iid, uint32_t mask, uint32_t enabled) {
  Object *o = AsObject(self);
  MethodLock lock;
  return SetSafetyOptions(TypeInfoOf(*o->cls).iid, &o->safety, iid, mask, enabled);
}

// The entries are matched by position, so their order must be that of KRObjectVtbl. FreeString and
// ClearValue are included so that a host can give back strings and values through the object's own
// table.
const KRObjectVtbl kObjectVtbl = {
    ObjQueryInterface, ObjAddRef,    ObjRelease,   ObjGetTypeInfo, ObjGetIDOfName,
    ObjInvoke,         ObjGetSafety, ObjSetSafety, FreeString,     ClearValue,
};

ControlClass *AsClass(KRClassObject *self) { return reinterpret_cast<ControlClass *>(self); }

// Takes no reference, because the class object is never deleted and its AddRef and Release return
// constants.
HRESULT ClsQueryInterface(KRClassObject *self, const GUID *iid, void **out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (iid == nullptr) return E_POINTER;
  if (!GuidEqual(*iid, KR_IID_IUnknown) && !GuidEqual(*iid, KR_IID_IClassFactory))
    return E_NOINTERFACE;
  *out = self;
  return S_OK;
}

// The class object is static data of the module; its references do not
// keep the module (LockServer does).
uint32_t ClsAddRef(KRClassObject *) { return 2; }
uint32_t ClsRelease(KRClassObject *) { return 1; }

HRESULT ClsCreateInstance(KRClassObject *self, void *outer, const GUID *iid, void **out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (iid == nullptr) return E_POINTER;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  KRObject *obj = nullptr;
  HRESULT hr = CreateObject(*AsClass(self), &obj);
  if (hr != S_OK) return hr;
  // The new object starts with one reference. On success QueryInterface makes it 2 and the Release
  // below brings it back to 1, which belongs to the caller. If the interface is refused, Release
  // goes from 1 to 0 and destroys the object.
  hr = obj->vtbl->QueryInterface(obj, iid, out);
  obj->vtbl->Release(obj);
  return hr;
}

HRESULT ClsLockServer(KRClassObject *, int32_t lock) {
  LockServer(lock != 0);
  return S_OK;
}

HRESULT ClsGetTypeInfo(KRClassObject *self, const KRTypeInfo **out) {
  if (out == nullptr) return E_POINTER;
  *out = &TypeInfoOf(*AsClass(self));
  return S_OK;
}

}  // namespace

// Has external linkage, unlike kObjectVtbl, because the module shell puts its address into its
// ControlClass.
const KRClassObjectVtbl kClassObjectVtbl = {
    ClsQueryInterface, ClsAddRef, ClsRelease, ClsCreateInstance, ClsLockServer, ClsGetTypeInfo,
};

HRESULT GetClassObject(ControlClass &cls, const GUID *clsid, const GUID *iid, void **out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (clsid == nullptr || iid == nullptr) return E_POINTER;
  if (!GuidEqual(*clsid, TypeInfoOf(cls).clsid)) return CLASS_E_CLASSNOTAVAILABLE;
  return cls.class_object.vtbl->QueryInterface(&cls.class_object, iid, out);
}

HRESULT CreateObject(const ControlClass &cls, KRObject **out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  Object *o = new (std::nothrow) Object{{&kObjectVtbl}, &cls, {1}, 0, {0}};
  if (o == nullptr) return E_OUTOFMEMORY;
  try {
    std::lock_guard<std::mutex> g(LiveMutex());
    Live().insert(&o->base);
  } catch (const std::bad_alloc &) {
    delete o;
    return E_OUTOFMEMORY;
  }
  ModuleAddRef();
  *out = &o->base;
  return S_OK;
}

bool IsObjectOf(const ControlClass &cls, const KRObject *obj) {
  if (obj == nullptr) return false;
  std::lock_guard<std::mutex> g(LiveMutex());
  // The set is searched first, and cls is read only when the address was found. The lock keeps the
  // object from being freed meanwhile, since ObjRelease needs it to erase the entry before
  // deleting.
  return Live().count(obj) != 0 && reinterpret_cast<const Object *>(obj)->cls == &cls;
}

void SetLastResult(KRObject *obj, uint32_t code) {
  reinterpret_cast<Object *>(obj)->last_result.store(code, std::memory_order_relaxed);
}

bool LastResultOf(const ControlClass &cls, const KRObject *obj, uint32_t *code) {
  if (!IsObjectOf(cls, obj)) return false;
  *code = reinterpret_cast<const Object *>(obj)->last_result.load(std::memory_order_relaxed);
  return true;
}

void ReleaseObject(KRObject *obj) {
  if (obj != nullptr) obj->vtbl->Release(obj);
}

}  // namespace kr460::component

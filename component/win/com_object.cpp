#include "component/win/com_object.h"

#include <cstdio>
#include <new>
#include <string>
#include <type_traits>

#include "component/dispatch.h"
#include "component/module_shell.h"
#include "component/param_types.h"
#include "component/safety.h"
#include "component/win/com_module.h"
#include "component/win/message_service.h"
#include "component/win/site_lock.h"
#include "component/win/type_library.h"

namespace kr460::component::win {
namespace {

// The persisted state is the framework's: a version word, then the extent's
// _cx and _cy (HIMETRIC); a new object is two inches square.
constexpr DWORD kStreamVersion = 0x0300;
// HIMETRIC counts hundredths of a millimetre and an inch is 2540 of them, so each side is 5080.
constexpr LONG kDefaultExtent = 2 * 2540;

const KRTypeInfo &Info() { return *ThisTypeInfo(); }

// A number into the caller's pointer, as the result's type has it; false
// for a result of another kind.
bool PutNumber(const ResultOut &out, int64_t n) {
  bool put = false;
  types::Visit(out.vt, [&](auto t) {
    using T = decltype(t);
    if constexpr (types::kIsNumber<T> && !std::is_void_v<typename T::ComRet>) {
      *static_cast<typename T::ComRet *>(out.p) = static_cast<typename T::ComRet>(n);
      put = true;
    }
  });
  return put;
}

// A call that ends early: a status result (long) gets the status, another
// number result 0, a string result stays unwritten.
HRESULT NotDone(const ResultOut &out, int32_t status) {
  PutNumber(out, out.vt == KR_VT_I4 ? status : 0);
  return S_FALSE;
}

// A refused call gives what it gives while no token is open.
HRESULT Refused(const ResultOut &out) { return NotDone(out, kThisComModule.refused_status); }

HRESULT OutOfMemory(const ResultOut &out) { return NotDone(out, kThisModule.out_of_memory_status); }

// The row's result into the caller's pointer: numbers always (the row wrote
// them), strings only when the method wrote one.
HRESULT PutResult(HRESULT hr, const KRValue &result, const ResultOut &out) {
  int64_t n = 0;
  if (result.vt == out.vt && NumberOf(result, &n)) PutNumber(out, n);
  if (result.vt != KR_VT_BSTR) return hr;
  BSTR text = NewBstr(result.u.str != nullptr ? result.u.str : "");
  if (text == nullptr) return S_FALSE;
  if (out.vt == KR_VT_VARIANT) {
    VARIANT *v = static_cast<VARIANT *>(out.p);
    V_VT(v) = VT_BSTR;
    V_BSTR(v) = text;
  } else {
    *static_cast<BSTR *>(out.p) = text;
  }
  return hr;
}

// The thread's error information after a call: for a call that was not
// done, the token library's result behind it ("0xF0000018: PIN码锁死", the
// ProgID as its source); none after any other call, so that none is left
// from an earlier one. The HRESULT stays S_FALSE: script engines, which read
// error information only after a failure HRESULT, do not see it; a C or C++
// caller reads it with GetErrorInfo right after the call.
void SetCallErrorInfo(HRESULT hr, KRObject *plain) {
  uint32_t code = 0;
  const char *text = nullptr;
  if (hr != S_FALSE || ThisLastResult(plain, &code, &text) != S_OK || code == 0) {
    SetErrorInfo(0, nullptr);
    return;
  }
  platform::ComPtr<ICreateErrorInfo> create;
  if (CreateErrorInfo(create.put()) != S_OK || !create) return;
  char head[16];
  std::snprintf(head, sizeof head, "0x%08X: ", static_cast<unsigned>(code));
  const platform::UniqueBstr description(NewBstr((std::string(head) + text).c_str()));
  const platform::UniqueBstr source(NewBstr(Info().version_independent_progid));
  if (description) create->SetDescription(description.get());
  if (source) create->SetSource(source.get());
  platform::ComPtr<IErrorInfo> info;
  if (create->QueryInterface(IID_IErrorInfo, info.put_void()) == S_OK) SetErrorInfo(0, info.get());
}

}  // namespace

HRESULT CallRow(DualPart *self, const MethodRow &row, const KRValue *args, uint32_t count,
                ResultOut out, bool texts_failed) {
  if (out.p == nullptr) return E_POINTER;
  const ComObject &object = *self->owner;
  const bool may_run = object.MayRun();
  if (!may_run || texts_failed) {
    SetErrorInfo(0, nullptr);  // none from an earlier call stays behind
    return may_run ? OutOfMemory(out) : Refused(out);
  }
  KRValue result{};
  HRESULT hr;
  // A message the method shows goes to the site's message service, if any.
  const CallingSite calling(object.site());
  try {
    hr = component::Invoke(ThisClass(), object.plain(), row.dispid, args, count, &result);
    hr = PutResult(hr, result, out);
    SetCallErrorInfo(hr, object.plain());
  } catch (const std::bad_alloc &) {
    hr = OutOfMemory(out);
  } catch (...) {
    hr = E_UNEXPECTED;
  }
  ClearValue(&result);
  return hr;
}

// ---- the dual interface's IUnknown and IDispatch ----

HRESULT STDMETHODCALLTYPE DualQueryInterface(DualPart *self, REFIID iid, void **out) {
  return self->owner->QueryInterface(iid, out);
}

ULONG STDMETHODCALLTYPE DualAddRef(DualPart *self) { return self->owner->AddRef(); }

ULONG STDMETHODCALLTYPE DualRelease(DualPart *self) { return self->owner->Release(); }

HRESULT STDMETHODCALLTYPE DualGetTypeInfoCount(DualPart *, UINT *count) {
  if (count == nullptr) return E_POINTER;
  *count = 1;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE DualGetTypeInfo(DualPart *, UINT index, LCID, ITypeInfo **out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (index != 0) return DISP_E_BADINDEX;
  return DispatchTypeInfo(out);
}

HRESULT STDMETHODCALLTYPE DualGetIDsOfNames(DualPart *, REFIID iid, LPOLESTR *names, UINT count,
                                            LCID, DISPID *ids) {
  if (!IsEqualIID(iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  platform::ComPtr<ITypeInfo> info;
  const HRESULT hr = InterfaceTypeInfo(info.put());
  if (FAILED(hr)) return hr;
  return info->GetIDsOfNames(names, count, ids);
}

// The type library's vtable form calls the entry of the method's slot on
// this very pointer.
HRESULT STDMETHODCALLTYPE DualInvoke(DualPart *self, DISPID dispid, REFIID iid, LCID, WORD flags,
                                     DISPPARAMS *params, VARIANT *result, EXCEPINFO *exception,
                                     UINT *arg_error) {
  if (!IsEqualIID(iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  platform::ComPtr<ITypeInfo> info;
  const HRESULT hr = InterfaceTypeInfo(info.put());
  if (FAILED(hr)) return hr;
  return info->Invoke(self, dispid, flags, params, result, exception, arg_error);
}

// ---- the object ----

ComObject::ComObject(IUnknown *outer, KRObject *plain)
    : dual_{kThisComModule.dual_vtbl, this}, plain_(plain) {
  inner_.self = this;
  // The outer object is stored without AddRef, as COM aggregation requires: it owns this object,
  // and a counted pointer back would keep both alive forever.
  controlling_ = outer != nullptr ? outer : static_cast<IUnknown *>(&inner_);
  extent_.cx = kDefaultExtent;
  extent_.cy = kDefaultExtent;
}

ComObject::~ComObject() {
  site_.reset();
  ReleaseThisObject(plain_);
}

HRESULT ComObject::Create(IUnknown *outer, REFIID iid, void **out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (outer != nullptr && !IsEqualIID(iid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
  KRObject *plain = nullptr;
  HRESULT hr = CreateThisObject(&plain);
  if (FAILED(hr)) return hr;
  ComObject *object = new (std::nothrow) ComObject(outer, plain);
  if (object == nullptr) {
    ReleaseThisObject(plain);
    return E_OUTOFMEMORY;
  }
  // The creation's own reference goes once the caller holds one.
  const platform::ComPtr<IUnknown> created(&object->inner_);
  return object->inner_.QueryInterface(iid, out);
}

bool ComObject::MayRun() const { return SiteAllows(site_.get()); }

HRESULT ComObject::Inner::QueryInterface(REFIID iid, void **out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  ComObject *o = self;
  IUnknown *found = nullptr;
  if (IsEqualIID(iid, IID_IUnknown)) {
    found = this;
  } else if (IsEqualIID(iid, Info().iid) || IsEqualIID(iid, IID_IDispatch)) {
    // DualPart starts with its vtable pointer, which is all a COM caller needs, so its address can
    // serve as the interface pointer.
    found = reinterpret_cast<IUnknown *>(&o->dual_);
  } else if (IsEqualIID(iid, IID_IPersistStreamInit) || IsEqualIID(iid, IID_IPersist)) {
    found = static_cast<IPersistStreamInit *>(o);
  } else if (IsEqualIID(iid, IID_IProvideClassInfo) || IsEqualIID(iid, IID_IProvideClassInfo2)) {
    found = static_cast<IProvideClassInfo2 *>(o);
  } else if (IsEqualIID(iid, IID_IObjectSafety)) {
    found = static_cast<IObjectSafety *>(o);
  } else if (IsEqualIID(iid, IID_IObjectWithSite)) {
    found = static_cast<IObjectWithSite *>(o);
  } else {
    return E_NOINTERFACE;
  }
  // Counts through the interface being returned: IUnknown raises this object's own count, the
  // others raise that of controlling_.
  found->AddRef();
  *out = found;
  return S_OK;
}

ULONG ComObject::Inner::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&self->refs_)); }

ULONG ComObject::Inner::Release() {
  // The count is kept in a local because inner_ is part of the object and is gone after the
  // delete.
  const LONG left = InterlockedDecrement(&self->refs_);
  if (left == 0) delete self;
  return static_cast<ULONG>(left);
}

// Delegation gives an aggregated pair one identity: a query on an interface of this object reaches
// what the outer object offers.
HRESULT ComObject::QueryInterface(REFIID iid, void **out) {
  return controlling_->QueryInterface(iid, out);
}
ULONG ComObject::AddRef() { return controlling_->AddRef(); }
ULONG ComObject::Release() { return controlling_->Release(); }

// ---- IProvideClassInfo2 ----

HRESULT ComObject::GetClassInfo(ITypeInfo **out) { return ClassTypeInfo(out); }

HRESULT ComObject::GetGUID(DWORD kind, GUID *out) {
  if (out == nullptr) return E_POINTER;
  *out = GUID_NULL;
  // The control raises no events: it has no source interface.
  return kind == GUIDKIND_DEFAULT_SOURCE_DISP_IID ? E_FAIL : E_INVALIDARG;
}

// ---- IObjectSafety: the options of safety.h ----

HRESULT ComObject::GetInterfaceSafetyOptions(REFIID iid, DWORD *supported, DWORD *enabled) {
  if (supported == nullptr || enabled == nullptr) return E_POINTER;
  platform::ComPtr<IUnknown> p;
  const HRESULT hr = inner_.QueryInterface(iid, p.put_void());
  if (FAILED(hr)) {
    *supported = 0;
    *enabled = 0;
    return hr;
  }
  *supported = kSupportedSafety;
  *enabled = safety_;
  return S_OK;
}

HRESULT ComObject::SetInterfaceSafetyOptions(REFIID iid, DWORD mask, DWORD enabled) {
  if (platform::ComPtr<IUnknown> p; FAILED(inner_.QueryInterface(iid, p.put_void())))
    return E_NOINTERFACE;
  return ChangeSafety(&safety_, static_cast<uint32_t>(mask), static_cast<uint32_t>(enabled))
             ? S_OK
             : E_FAIL;
}

// ---- IObjectWithSite ----

HRESULT ComObject::SetSite(IUnknown *site) {
  if (site != nullptr) site->AddRef();
  site_.reset(site);
  return S_OK;
}

HRESULT ComObject::GetSite(REFIID iid, void **out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (!site_) return E_FAIL;
  return site_->QueryInterface(iid, out);
}

// ---- IPersistStreamInit ----

HRESULT ComObject::GetClassID(CLSID *out) {
  if (out == nullptr) return E_POINTER;
  *out = Info().clsid;
  return S_OK;
}

// S_OK means there are changes to save and S_FALSE means none; both are success codes, so
// SUCCEEDED cannot tell them apart.
HRESULT ComObject::IsDirty() { return dirty_ ? S_OK : S_FALSE; }

HRESULT ComObject::Load(LPSTREAM stream) {
  if (stream == nullptr) return E_POINTER;
  DWORD state[3] = {};
  ULONG read = 0;
  const HRESULT hr = stream->Read(state, sizeof state, &read);
  if (FAILED(hr)) return hr;
  // Older versions are accepted and newer ones refused. The fields change after this test, so a
  // short or refused stream leaves the extent and dirty flag as they were.
  if (read != sizeof state || state[0] > kStreamVersion) return E_FAIL;
  extent_.cx = static_cast<LONG>(state[1]);
  extent_.cy = static_cast<LONG>(state[2]);
  dirty_ = false;
  return S_OK;
}

HRESULT ComObject::Save(LPSTREAM stream, BOOL clear_dirty) {
  if (stream == nullptr) return E_POINTER;
  const DWORD state[3] = {kStreamVersion, static_cast<DWORD>(extent_.cx),
                          static_cast<DWORD>(extent_.cy)};
  ULONG written = 0;
  const HRESULT hr = stream->Write(state, sizeof state, &written);
  if (FAILED(hr)) return hr;
  // A stream may report success for a partial write, so the count is checked too; the dirty flag
  // survives either failure.
  if (written != sizeof state) return STG_E_CANTSAVE;
  if (clear_dirty) dirty_ = false;
  return S_OK;
}

HRESULT ComObject::GetSizeMax(ULARGE_INTEGER *size) {
  if (size == nullptr) return E_POINTER;
  // Three DWORDs make 12 bytes, the exact size Save writes, and must change along with its state
  // array.
  size->QuadPart = 3 * sizeof(DWORD);
  return S_OK;
}

// Restores the constructor's default extent, for a host that starts the control without a saved
// stream.
HRESULT ComObject::InitNew() {
  extent_.cx = kDefaultExtent;
  extent_.cy = kDefaultExtent;
  dirty_ = false;
  return S_OK;
}

}  // namespace kr460::component::win

// What the C++ COM client tests share: the two controls' identities, an
// apartment per test, owned COM pointers and strings, and calls by name
// through IDispatch, as script hosts make them.
#pragma once
// winsock2.h before windows.h (the flow fixture needs Winsock).
#include <winsock2.h>
#include <windows.h>
#include <objsafe.h>
#include <ocidl.h>
#include <oleauto.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kr460::testing {

struct ControlId {
  const wchar_t *progid;  // version-independent
  const wchar_t *dll;     // file name
  GUID clsid, iid, libid;
};
const ControlId &AppControl();
const ControlId &IssuerControl();

// An owned COM pointer.
template <typename T>
class Com {
 public:
  Com() = default;
  explicit Com(T *p) : p_(p) {}
  Com(const Com &o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  Com &operator=(Com o) {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Com() { reset(); }
  void reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  T *get() const { return p_; }
  T *operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T **out() {
    reset();
    return &p_;
  }
  void **out_void() { return reinterpret_cast<void **>(out()); }
  template <typename U>
  Com<U> As(REFIID iid) const {
    Com<U> u;
    if (p_) p_->QueryInterface(iid, u.out_void());
    return u;
  }

 private:
  T *p_ = nullptr;
};

// An owned BSTR; a null one unless given text.
class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(const wchar_t *text) : b_(SysAllocString(text)) {}
  Bstr(const wchar_t *text, UINT length) : b_(SysAllocStringLen(text, length)) {}
  ~Bstr() { SysFreeString(b_); }
  Bstr(const Bstr &) = delete;
  Bstr &operator=(const Bstr &) = delete;
  BSTR get() const { return b_; }
  BSTR *out() {
    SysFreeString(b_);
    b_ = nullptr;
    return &b_;
  }
  std::wstring text() const { return b_ ? std::wstring(b_, SysStringLen(b_)) : std::wstring(); }

 private:
  BSTR b_ = nullptr;
};

// CoInitialize (apartment-threaded) for the test's thread.
class Apartment {
 public:
  Apartment() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
  ~Apartment() { CoUninitialize(); }
};

// A new object of a registered control, by its ProgID.
Com<IDispatch> CreateControl(const ControlId &control);

// An argument of a call by name: a number (VT_I4), a text, or the null
// string (VT_BSTR holding NULL).
struct Arg {
  VARIANT v;
  Arg(long n) {
    VariantInit(&v);
    V_VT(&v) = VT_I4;
    V_I4(&v) = n;
  }
  Arg(const wchar_t *text) {
    VariantInit(&v);
    V_VT(&v) = VT_BSTR;
    V_BSTR(&v) = text ? SysAllocString(text) : nullptr;
  }
  Arg(const Arg &o) {
    VariantInit(&v);
    VariantCopy(&v, const_cast<VARIANT *>(&o.v));
  }
  ~Arg() { VariantClear(&v); }
};
inline const wchar_t *const kNull = nullptr;

// The outcome of a call: the HRESULT and the [out,retval] value.
struct Result {
  HRESULT hr = E_FAIL;
  VARIANT value;
  Result() { VariantInit(&value); }
  Result(const Result &o) : hr(o.hr) {
    VariantInit(&value);
    VariantCopy(&value, const_cast<VARIANT *>(&o.value));
  }
  ~Result() { VariantClear(&value); }
  long Long() const;          // VT_I4 or VT_UI4 value (asserts the type)
  std::wstring Text() const;  // VT_BSTR value ("" for a null one)
  // An unwritten VARIANT result. (An unwritten BSTR result comes back as
  // an empty string.)
  bool Empty() const { return V_VT(&value) == VT_EMPTY; }
};

// IDispatch::GetIDsOfNames and Invoke (DISPATCH_METHOD), arguments in
// declaration order.
Result Call(IDispatch *object, const wchar_t *method, const std::vector<Arg> &args = {});

// The status of a status method. ITypeInfo::Invoke, through which IDispatch
// runs the vtable, reports a method's S_FALSE as S_OK, as it reports every
// success code: IDispatch callers tell done from not done by the status (and
// by an unwritten string or VARIANT result); fails the test unless the
// HRESULT is S_OK.
long Status(IDispatch *object, const wchar_t *method, const std::vector<Arg> &args = {});

// The full path of a loaded control DLL, or of the registered one.
std::wstring RegisteredPath(const ControlId &control);

// An entry point of the loaded control DLL.
FARPROC EntryPoint(const ControlId &control, const char *name);

// An entry point as the function it is.
template <typename F>
F As(FARPROC p) {
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(p));
}

}  // namespace kr460::testing

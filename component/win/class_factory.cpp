/*
 * Hands out one static class object once the CLSID has matched; its creation calls go on to
 * ComObject::Create and its locks to the module.
 */
#include "component/win/class_factory.h"

#include "component/module.h"
#include "component/module_shell.h"
#include "component/win/com_object.h"

namespace kr460::component::win {
namespace {

class ClassFactory final : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID iid, void **out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IClassFactory)) return E_NOINTERFACE;
    *out = static_cast<IClassFactory *>(this);
    return S_OK;
  }
  // Nothing is counted, since the object is static and no Release may delete it. The fixed
  // non-zero results tell callers that it lives on, and QueryInterface can hand out the pointer
  // without AddRef.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }

  STDMETHODIMP CreateInstance(IUnknown *outer, REFIID iid, void **out) override {
    return ComObject::Create(outer, iid, out);
  }

  STDMETHODIMP LockServer(BOOL lock) override {
    component::LockServer(lock != FALSE);
    return S_OK;
  }
};

ClassFactory g_factory;

}  // namespace

HRESULT GetClassFactory(REFCLSID clsid, REFIID iid, void **out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (!IsEqualCLSID(clsid, ThisTypeInfo()->clsid)) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(iid, out);
}

}  // namespace kr460::component::win

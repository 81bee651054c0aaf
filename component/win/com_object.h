// A control object of the COM form: the dual interface IKR460 (vtable from
// the method rows, IDispatch through the module's type library),
// IProvideClassInfo2, IObjectSafety, IObjectWithSite (the site lock) and
// IPersistStreamInit with the extent as its persisted state. Each object
// holds one object of the plain form (a KRObject of this module), through
// which the rows run, and that keeps the module loaded while it lives.
//
// The object can be aggregated: with an outer unknown, its interfaces'
// IUnknown methods go to the outer object, and the creator gets the inner,
// non-delegating IUnknown.
#pragma once
#include <windows.h>
#include <objsafe.h>
#include <ocidl.h>

#include <cstdint>

#include "component/win/dual_interface.h"
#include "platform/win/com_ptr.h"
#include "kr460/automation.h"

namespace kr460::component::win {

class ComObject final : public IProvideClassInfo2,
                        public IObjectSafety,
                        public IObjectWithSite,
                        public IPersistStreamInit {
 public:
  // IClassFactory::CreateInstance: with an outer unknown only IID_IUnknown
  // may be asked for (CLASS_E_NOAGGREGATION otherwise).
  static HRESULT Create(IUnknown *outer, REFIID iid, void **out);

  // The site lock's answer for the current site.
  bool MayRun() const;
  KRObject *plain() const { return plain_; }
  IUnknown *site() const { return site_.get(); }

  // IUnknown, as the controlling unknown answers.
  STDMETHODIMP QueryInterface(REFIID iid, void **out) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // IProvideClassInfo2
  STDMETHODIMP GetClassInfo(ITypeInfo **out) override;
  STDMETHODIMP GetGUID(DWORD kind, GUID *out) override;

  // IObjectSafety
  STDMETHODIMP GetInterfaceSafetyOptions(REFIID iid, DWORD *supported, DWORD *enabled) override;
  STDMETHODIMP SetInterfaceSafetyOptions(REFIID iid, DWORD mask, DWORD enabled) override;

  // IObjectWithSite
  STDMETHODIMP SetSite(IUnknown *site) override;
  STDMETHODIMP GetSite(REFIID iid, void **out) override;

  // IPersistStreamInit
  STDMETHODIMP GetClassID(CLSID *out) override;
  STDMETHODIMP IsDirty() override;
  STDMETHODIMP Load(LPSTREAM stream) override;
  STDMETHODIMP Save(LPSTREAM stream, BOOL clear_dirty) override;
  STDMETHODIMP GetSizeMax(ULARGE_INTEGER *size) override;
  STDMETHODIMP InitNew() override;

 private:
  // The non-delegating unknown: the object's own reference count and
  // interfaces.
  struct Inner final : IUnknown {
    ComObject *self;
    STDMETHODIMP QueryInterface(REFIID iid, void **out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
  };

  ComObject(IUnknown *outer, KRObject *plain);
  ~ComObject();

  Inner inner_;
  DualPart dual_;
  IUnknown *controlling_;  // the outer unknown, or &inner_
  LONG refs_ = 1;
  KRObject *plain_;
  uint32_t safety_ = 0;  // object safety options, 0 for a new object
  platform::ComPtr<IUnknown> site_;
  SIZEL extent_;  // HIMETRIC, persisted as _cx and _cy
  bool dirty_ = false;
};

}  // namespace kr460::component::win

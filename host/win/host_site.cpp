#include "host/win/host_site.h"

#include <cwchar>

#include "host/win/com_text.h"

namespace kr460::host::win {

HRESULT HostSite::QueryInterface(REFIID iid, void **out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IServiceProvider))
    *out = static_cast<IServiceProvider *>(this);
  else if (IsEqualIID(iid, component::win::kMessageServiceId))
    *out = static_cast<IKR460MessageService *>(this);
  else
    return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

ULONG HostSite::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }

ULONG HostSite::Release() {
  const LONG left = InterlockedDecrement(&refs_);
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

HRESULT HostSite::QueryService(REFGUID service, REFIID iid, void **out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (!IsEqualGUID(service, component::win::kMessageServiceId)) return E_NOINTERFACE;
  return QueryInterface(iid, out);
}

HRESULT HostSite::ShowMessage(LPCWSTR text) {
  if (text == nullptr || !*sink_) return E_NOTIMPL;
  try {
    (*sink_)(FromWide(text, wcslen(text)));
    return S_OK;
  } catch (...) {
    return E_FAIL;
  }
}

}  // namespace kr460::host::win

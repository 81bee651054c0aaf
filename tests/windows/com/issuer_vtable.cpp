// The initialization control's methods through its vtable, as the widl
// header of its type library declares them (its IKR460 is another interface
// than the application control's, of the same name: one header a file).
#include "tests/windows/com/com_support.h"
// com_support.h first: it brings Winsock before windows.h.
#include "KeyIssuer.h"

namespace kr460::testing {

long IssuerWithNullPin(IDispatch *issuer, bool init) {
  Com<IKR460> vtable;
  if (FAILED(issuer->QueryInterface(IssuerControl().iid, vtable.out_void()))) return 1;
  LONG status = 1;
  const HRESULT hr =
      init ? vtable->InitKR460(nullptr, &status) : vtable->ResetPIN(nullptr, &status);
  return hr == S_FALSE ? status : 1;
}

long IssuerInitKR460(IDispatch *issuer, const wchar_t *pin) {
  Com<IKR460> vtable;
  if (FAILED(issuer->QueryInterface(IssuerControl().iid, vtable.out_void()))) return 1;
  BSTR text = SysAllocString(pin);
  LONG status = 1;
  const HRESULT hr = vtable->InitKR460(text, &status);
  SysFreeString(text);
  return hr == (status == 0 ? S_OK : S_FALSE) ? status : 1;
}

}  // namespace kr460::testing

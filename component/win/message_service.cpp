#include "component/win/message_service.h"

#include <servprov.h>

#include "platform/win/com_ptr.h"

namespace kr460::component::win {
namespace {

// Calls nest (a method may run another object's), so each keeps the one it
// interrupted.
thread_local IUnknown *t_site = nullptr;

}  // namespace

// Takes no reference, so the caller keeps the site alive. Nested instances must end in reverse
// order, on the thread that made them.
CallingSite::CallingSite(IUnknown *site) : outer_(t_site) { t_site = site; }

CallingSite::~CallingSite() { t_site = outer_; }

bool OfferMessageToSite(const wchar_t *text) {
  if (t_site == nullptr || text == nullptr) return false;
  platform::ComPtr<IServiceProvider> services;
  if (FAILED(t_site->QueryInterface(IID_IServiceProvider, services.put_void())) || !services)
    return false;
  platform::ComPtr<IKR460MessageService> sink;
  const HRESULT found =
      services->QueryService(kMessageServiceId, kMessageServiceId, sink.put_void());
  services.reset();
  if (FAILED(found) || !sink) return false;
  return SUCCEEDED(sink->ShowMessage(text));
}

}  // namespace kr460::component::win

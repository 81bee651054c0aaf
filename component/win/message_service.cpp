/*
 * Keeps a per-thread current site, set by CallingSite for the length of a call, and offers
 * messages to the service found through it.
 */
#include "component/win/message_service.h"

#include <servprov.h>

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
  IServiceProvider *services = nullptr;
  if (FAILED(t_site->QueryInterface(IID_IServiceProvider, reinterpret_cast<void **>(&services))) ||
      services == nullptr)
    return false;
  IKR460MessageService *sink = nullptr;
  // One GUID serves as both service and interface identifier.
  const HRESULT found = services->QueryService(kMessageServiceId, kMessageServiceId,
                                               reinterpret_cast<void **>(&sink));
  services->Release();
  if (FAILED(found) || sink == nullptr) return false;
  const HRESULT shown = sink->ShowMessage(text);
  sink->Release();
  return SUCCEEDED(shown);
}

}  // namespace kr460::component::win

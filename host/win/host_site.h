// The site every object the COM host creates gets: an IServiceProvider that
// offers only the message service, which hands the control's messages to
// the class's message sink. It answers none of the questions by which the
// site lock knows a web page, so the objects stay a local program's.
#pragma once
#include <windows.h>
#include <servprov.h>

#include <memory>

#include "component/win/message_service.h"
#include "host/control.h"

namespace kr460::host::win {

class HostSite final : public IServiceProvider, public component::win::IKR460MessageService {
 public:
  // With one reference, the caller's.
  explicit HostSite(std::shared_ptr<MessageSink> sink) : sink_(std::move(sink)) {}

  STDMETHODIMP QueryInterface(REFIID iid, void **out) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP QueryService(REFGUID service, REFIID iid, void **out) override;
  // Without a sink the control shows the message itself (E_NOTIMPL).
  STDMETHODIMP ShowMessage(LPCWSTR text) override;

 private:
  ~HostSite() = default;
  LONG refs_ = 1;
  std::shared_ptr<MessageSink> sink_;
};

}  // namespace kr460::host::win

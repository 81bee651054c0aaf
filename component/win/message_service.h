// The messages a control shows to the user, for a host that shows them its
// own way. A host sites the object it creates (IObjectWithSite::SetSite)
// with a site whose IServiceProvider answers kMessageServiceId with
// IKR460MessageService; the control then hands each message to it instead
// of showing a message box. Such a site offers nothing a browser offers
// (the site lock's questions get E_NOINTERFACE), so the object stays a
// local program's.
#pragma once
#include <windows.h>
#include <unknwn.h>

namespace kr460::component::win {

// The service's identifier, which is also its interface's.
// {ECDE0E82-A238-454D-B8D7-5675F00E5772}
inline constexpr GUID kMessageServiceId = {
    0xecde0e82, 0xa238, 0x454d, {0xb8, 0xd7, 0x56, 0x75, 0xf0, 0x0e, 0x57, 0x72}};

struct IKR460MessageService : IUnknown {
  // The message as a null-terminated UTF-16 text; the method goes on once
  // this returns. A failure lets the control show the message itself.
  virtual HRESULT STDMETHODCALLTYPE ShowMessage(LPCWSTR text) = 0;
};

// Names the site of the object whose method runs on this thread, for the
// length of the call (nullptr: the object has no site).
class CallingSite {
 public:
  explicit CallingSite(IUnknown *site);
  ~CallingSite();
  CallingSite(const CallingSite &) = delete;
  CallingSite &operator=(const CallingSite &) = delete;

 private:
  IUnknown *outer_;
};

// Hands `text` to the message service of the calling object's site. False
// when there is no such service or it failed: the caller shows the text.
bool OfferMessageToSite(const wchar_t *text);

}  // namespace kr460::component::win

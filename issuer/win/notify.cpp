// The two user messages of the Windows form. A host that sited the object
// with a message service (component/win/message_service.h) gets the text;
// otherwise a modal message box (MB_OK) titled with the project name shows
// it, and the method goes on once the user has pressed OK. Where no box can
// be shown (no desktop, no window station: the call fails at once) the text
// goes to the debugger output instead, and the method goes on all the same.
// No progress is reported: COM hosts have no channel for it.
#include <windows.h>

#include <string>

#include "component/win/message_service.h"
#include "issuer/notify.h"
#include "platform/win/wide_text.h"

namespace kr460::issuer {

void ShowMessage(const char *text) {
  const std::wstring wide = platform::Widen(text);
  if (component::win::OfferMessageToSite(wide.c_str())) return;
  if (MessageBoxW(nullptr, wide.c_str(), L"KeyIssuer", MB_OK) == IDOK) return;
  OutputDebugStringW((wide + L"\r\n").c_str());
}

void ReportProgress(const char *, uint32_t, uint32_t, uint32_t) {}

}  // namespace kr460::issuer

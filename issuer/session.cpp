#include "issuer/session.h"

#include "component/text.h"
#include "issuer/codes.h"
#include "issuer/notify.h"
#include "tokenlib/token_layout.h"

namespace kr460::issuer {
namespace {

using tokenlib::kDevPinLength;

// Set from a successful open to the close, so that no path can leave the
// token open behind it.
bool g_open = false;

bool ScanSucceeded(uint32_t rc) { return rc == KR_OK || rc == KR_ERR_BUFFER_TOO_SMALL; }

}  // namespace

KRContext &ModuleContext() {
  static KRContext context{};
  return context;
}

void CloseToken() {
  if (!g_open) return;
  g_open = false;
  KRCloseToken(&ModuleContext());
}

int32_t OpenVerified(const char *dev_pin) {
  KRContext &context = ModuleContext();
  uint32_t count = 0;
  if (!ScanSucceeded(KREnumTokens(nullptr, &count))) return kScanFailed;
  if (count != 1) {
    ShowMessage(kNotOneTokenMessage);
    return kNotOneToken;
  }
  // A second token plugged in since the count makes this scan report a
  // short buffer; the record then holds whatever it held, and the open
  // decides.
  count = 1;
  if (!ScanSucceeded(KREnumTokens(&context, &count))) return kScanFailed;
  if (KROpenToken(&context) != KR_OK) return kOpenFailed;
  g_open = true;
  if (KRSelectPath(&context, "\\") != KR_OK) {
    CloseToken();
    return kOpenFailed;
  }
  component::ByteText pin;  // wiped when it goes
  if (dev_pin == nullptr || !component::ArgumentText(dev_pin, &pin)) {
    CloseToken();
    return kPinMissing;
  }
  if (pin.size() != kDevPinLength) {
    ShowMessage(kPinLengthMessage);  // the token stays open meanwhile
    CloseToken();
    return kPinLength;
  }
  if (KRVerifyPin(&context, pin.data(), kDevPinLength, KR_PIN_DEVELOPER) != KR_OK) {
    CloseToken();
    return kPinRefused;
  }
  return kDone;
}

}  // namespace kr460::issuer

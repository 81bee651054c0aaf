#include "issuer/session.h"

#include "component/method_call.h"
#include "component/scan.h"
#include "component/scope_exit.h"
#include "component/text.h"
#include "issuer/codes.h"
#include "issuer/notify.h"
#include "tokenlib/token_layout.h"

namespace kr460::issuer {
namespace {

using component::ScanSucceeded;
using tokenlib::kDevPinLength;

// The module's one record, zero when the module is loaded; each call
// refills it by a scan.
KRContext &ModuleContext() {
  static KRContext context{};
  return context;
}

// Exactly one token present, scanned into the record.
int32_t ScanTheOneToken(KRContext *token) {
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
  if (!ScanSucceeded(KREnumTokens(token, &count))) return kScanFailed;
  return kDone;
}

// DevPIN converted, 24 bytes long and accepted by the open token.
int32_t VerifyDevPin(KRContext *token, const char *dev_pin) {
  component::ByteText pin;  // wiped when it goes
  if (dev_pin == nullptr || !component::ArgumentText(dev_pin, &pin)) return kPinMissing;
  if (pin.size() != kDevPinLength) {
    ShowMessage(kPinLengthMessage);  // the token stays open meanwhile
    return kPinLength;
  }
  if (KRVerifyPin(token, pin.data(), kDevPinLength, KR_PIN_DEVELOPER) != KR_OK) return kPinRefused;
  return kDone;
}

}  // namespace

HRESULT VerifiedTokenCall(KRObject *obj, const char *dev_pin, int32_t *lRetval, TokenSteps steps) {
  return component::StatusCall(obj, lRetval, [&]() -> int32_t {
    KRContext *token = &ModuleContext();
    const int32_t scanned = ScanTheOneToken(token);
    if (scanned != kDone) return scanned;
    if (KROpenToken(token) != KR_OK) return kOpenFailed;  // nothing to close
    component::ScopeExit close([&] { KRCloseToken(token); });  // on every path from here
    if (KRSelectPath(token, "\\") != KR_OK) return kOpenFailed;
    const int32_t verified = VerifyDevPin(token, dev_pin);
    if (verified != kDone) return verified;
    return steps(token);
  });
}

}  // namespace kr460::issuer

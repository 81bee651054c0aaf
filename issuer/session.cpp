#include "issuer/session.h"

#include "component/method_call.h"
#include "component/scan.h"
#include "issuer/codes.h"
#include "issuer/notify.h"

namespace kr460::issuer {
namespace {

using component::ScanSucceeded;

// A scan's result, noted as the call's when it is a failure (a short
// buffer is not).
uint32_t Noted(uint32_t result) {
  if (!ScanSucceeded(result)) component::Refuse(result);
  return result;
}

// The module's one record, zero when the module is loaded; each call
// refills it by a scan.
KRContext &ModuleContext() {
  static KRContext context{};
  return context;
}

// Exactly one token present, scanned into the record.
int32_t ScanTheOneToken(KRContext *token) {
  uint32_t count = 0;
  if (!ScanSucceeded(Noted(KREnumTokens(nullptr, &count)))) return kScanFailed;
  if (count != 1) {
    ShowMessage(kNotOneTokenMessage);
    return kNotOneToken;
  }
  // A second token plugged in since the count makes this scan report a
  // short buffer; the record then holds whatever it held, and the open
  // decides.
  count = 1;
  if (!ScanSucceeded(Noted(KREnumTokens(token, &count)))) return kScanFailed;
  return kDone;
}

void ModuleMessage(void *, const char *text) { ShowMessage(text); }

void ModuleProgress(void *, const char *file_id, uint32_t bytes, uint32_t index, uint32_t total) {
  ReportProgress(file_id, bytes, index, total);
}

}  // namespace

HRESULT VerifiedTokenCall(KRObject *obj, const char *dev_pin, int32_t *lRetval, TokenSteps steps) {
  return component::StatusCall(obj, lRetval, [&]() -> int32_t {
    KRContext *token = &ModuleContext();
    const int32_t scanned = ScanTheOneToken(token);
    if (scanned != kDone) return scanned;
    static const TokenSinks sinks = {nullptr, ModuleMessage, nullptr, ModuleProgress};
    return steps(token, dev_pin, sinks);
  });
}

}  // namespace kr460::issuer

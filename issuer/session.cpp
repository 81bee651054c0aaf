#include "issuer/session.h"

#include "issuer/codes.h"
#include "issuer/notify.h"

namespace kr460::issuer {
namespace {

bool ScanSucceeded(uint32_t rc) { return rc == KR_OK || rc == KR_ERR_BUFFER_TOO_SMALL; }

void ModuleMessage(void *, const char *text) { ShowMessage(text); }

void ModuleProgress(void *, const char *file_id, uint32_t bytes, uint32_t index, uint32_t total) {
  ReportProgress(file_id, bytes, index, total);
}

}  // namespace

KRContext &ModuleContext() {
  static KRContext context{};
  return context;
}

int32_t ScanTheOneToken() {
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
  return kDone;
}

const TokenSinks &ModuleSinks() {
  static const TokenSinks sinks = {nullptr, ModuleMessage, nullptr, ModuleProgress};
  return sinks;
}

}  // namespace kr460::issuer

// InitKR460: the eight issuing files from beside this module onto the one
// token present, after it has accepted the developer PIN. Files are only
// added: nothing is erased first and nothing is undone after a failed load.
#include "issuer/codes.h"
#include "issuer/methods.h"
#include "issuer/session.h"
#include "issuer/token_steps.h"

namespace kr460::issuer {

int32_t InitKR460(const char *dev_pin) {
  const int32_t scanned = ScanTheOneToken();
  if (scanned != kDone) return scanned;
  return IssueOnToken(&ModuleContext(), dev_pin, nullptr, ModuleSinks());
}

}  // namespace kr460::issuer

// ResetPIN: the one token present erases its file system and gets a new,
// empty root directory, after it has accepted the developer PIN. The two
// are separate exchanges: a failed re-creation leaves the erase done.
#include "issuer/codes.h"
#include "issuer/methods.h"
#include "issuer/session.h"
#include "issuer/token_steps.h"

namespace kr460::issuer {

int32_t ResetPIN(const char *dev_pin) {
  const int32_t scanned = ScanTheOneToken();
  if (scanned != kDone) return scanned;
  return ResetOnToken(&ModuleContext(), dev_pin, ModuleSinks());
}

}  // namespace kr460::issuer

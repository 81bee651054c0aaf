// The module's one token context and what both methods do first: make sure
// exactly one token is present, open it, select its root and have it accept
// the developer PIN.
#pragma once
#include <cstdint>

#include "kr460/kr460.h"

namespace kr460::issuer {

// The module's record, zero when the module is loaded; each call refills it
// by a scan.
KRContext &ModuleContext();

// Counts the tokens (exactly one, else the message and -12), scans into the
// module's record, opens the token (-3), selects the root "\" (-3), converts
// DevPIN (null or not convertible -4; not 24 bytes: the message, then -11)
// and verifies it as the developer PIN (-5). kDone leaves the token open with
// the PIN verified; every failure after a successful open has closed it. The
// converted PIN is wiped before this returns.
int32_t OpenVerified(const char *dev_pin);

// Closes the module's token if this call opened it.
void CloseToken();

}  // namespace kr460::issuer

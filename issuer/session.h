// How both methods run: the call frame (object and result checked, the
// module lock held, -4 when memory runs out), then what both do first: make
// sure exactly one token is present, open it into the module's one record,
// select its root and have it accept the developer PIN; then the method's
// own steps. The token is closed on every path after a successful open, a
// lack of memory included.
#pragma once
#include <cstdint>

#include "kr460/automation.h"
#include "kr460/kr460.h"

namespace kr460::issuer {

// A method's own steps, run on the open token with the developer PIN
// verified; gives the method's status.
using TokenSteps = int32_t (*)(KRContext *token);

// The common steps, each with its status: the tokens are counted (exactly
// one, else the message and -12), the module's record is refilled by a scan
// (-1 for either scan), the token opened (-3) and its root "\" selected
// (-3); DevPIN converted (null or not convertible -4; not 24 bytes: the
// message, shown while the token is open, then -11) and verified as the
// developer PIN (-5). The converted PIN is wiped before the steps run.
HRESULT VerifiedTokenCall(KRObject *obj, const char *dev_pin, int32_t *lRetval, TokenSteps steps);

}  // namespace kr460::issuer

// How both methods run: the call frame (object and result checked, the
// module lock held, -4 when memory runs out), then what both do first: make
// sure exactly one token is present and scan it into the module's one
// record; then the steps on that token (issuer/token_steps.h): open it,
// select its root, have it accept the developer PIN, the method's own steps,
// and the close on every path after a successful open, a lack of memory
// included.
#pragma once
#include <cstdint>

#include "issuer/token_steps.h"
#include "kr460/automation.h"
#include "kr460/kr460.h"

namespace kr460::issuer {

// The steps on the one token, as issuer/token_steps.h has them; they give
// the method's status.
using TokenSteps = int32_t (*)(KRContext *token, const char *dev_pin, const TokenSinks &sinks);

// The tokens are counted (exactly one, else the message and -12), the
// module's record is refilled by a scan (-1 for either scan), then `steps`
// run on it with the module's registered message and progress callbacks.
HRESULT VerifiedTokenCall(KRObject *obj, const char *dev_pin, int32_t *lRetval, TokenSteps steps);

}  // namespace kr460::issuer

// The module's one token context and what both methods do before their
// steps on the token (issuer/token_steps.h): make sure exactly one token is
// present and scan it into the module's record.
#pragma once
#include <cstdint>

#include "issuer/token_steps.h"
#include "kr460/kr460.h"

namespace kr460::issuer {

// The module's record, zero when the module is loaded; each call refills it
// by a scan.
KRContext &ModuleContext();

// Counts the tokens (exactly one, else the message and -12) and scans into
// the module's record (-1 when either scan fails). Nothing is opened.
int32_t ScanTheOneToken();

// The registered message and progress callbacks, as the steps take them.
const TokenSinks &ModuleSinks();

}  // namespace kr460::issuer

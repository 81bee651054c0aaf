// InitKR460: the eight issuing files from beside this module onto the one
// token present, after it has accepted the developer PIN. Files are only
// added: nothing is erased first and nothing is undone after a failed load.
#include "issuer/session.h"
#include "issuer/token_steps.h"
#include "kr460/keyissuer.h"

namespace kr460::issuer {
namespace {

// The issuing folder is this module's own.
int32_t IssueSteps(KRContext *token, const char *dev_pin, const TokenSinks &sinks) {
  return IssueOnToken(token, dev_pin, nullptr, sinks);
}

}  // namespace
}  // namespace kr460::issuer

extern "C" HRESULT KeyIssuer_InitKR460(KRObject *obj, const char *DevPIN, int32_t *lRetval) {
  return kr460::issuer::VerifiedTokenCall(obj, DevPIN, lRetval, kr460::issuer::IssueSteps);
}

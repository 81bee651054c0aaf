// ResetPIN: the one token present erases its file system and gets a new,
// empty root directory, after it has accepted the developer PIN. The two
// are separate exchanges: a failed re-creation leaves the erase done.
#include "issuer/session.h"
#include "issuer/token_steps.h"
#include "kr460/keyissuer.h"

extern "C" HRESULT KeyIssuer_ResetPIN(KRObject *obj, const char *DevPIN, int32_t *lRetval) {
  return kr460::issuer::VerifiedTokenCall(obj, DevPIN, lRetval, kr460::issuer::ResetOnToken);
}

// ResetPIN: the one token present erases its file system and gets a new,
// empty root directory, after it has accepted the developer PIN. The two
// are separate exchanges: a failed re-creation leaves the erase done.
#include "issuer/codes.h"
#include "issuer/session.h"
#include "kr460/keyissuer.h"

namespace kr460::issuer {
namespace {

int32_t ResetSteps(KRContext *token) {
  // The root is current; the new root is 3F00 with size 0.
  if (KREraseFileSystem(token, nullptr) != KR_OK) return kEraseFailed;
  if (KRCreateDirectory(token, nullptr, 0, 0) != KR_OK) return kRootFailed;
  return kDone;
}

}  // namespace
}  // namespace kr460::issuer

extern "C" HRESULT KeyIssuer_ResetPIN(KRObject *obj, const char *DevPIN, int32_t *lRetval) {
  return kr460::issuer::VerifiedTokenCall(obj, DevPIN, lRetval, kr460::issuer::ResetSteps);
}

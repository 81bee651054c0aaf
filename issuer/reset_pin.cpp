// ResetPIN: the one token present erases its file system and gets a new,
// empty root directory, after it has accepted the developer PIN. The two
// are separate exchanges: a failed re-creation leaves the erase done.
#include "issuer/codes.h"
#include "issuer/methods.h"
#include "issuer/session.h"

namespace kr460::issuer {

int32_t ResetPIN(const char *dev_pin) {
  const int32_t opened = OpenVerified(dev_pin);
  if (opened != kDone) return opened;
  KRContext &context = ModuleContext();
  if (KREraseFileSystem(&context, nullptr) != KR_OK) {  // the root is current
    CloseToken();
    return kEraseFailed;
  }
  if (KRCreateDirectory(&context, nullptr, 0, 0) != KR_OK) {  // 3F00, size 0
    CloseToken();
    return kRootFailed;
  }
  CloseToken();
  return kDone;
}

}  // namespace kr460::issuer

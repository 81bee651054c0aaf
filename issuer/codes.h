// The status codes of InitKR460 and ResetPIN (keyissuer.h). A failing load
// passes on KRLoadFile's own result (-13 or -6).
#pragma once
#include <cstdint>

#include "kr460/keyissuer.h"

namespace kr460::issuer {

enum Status : int32_t {
  kDone = KEYISSUER_STATUS_DONE,
  kScanFailed = KEYISSUER_STATUS_SCAN_FAILED,
  kOpenFailed = KEYISSUER_STATUS_OPEN_FAILED,  // the open, or selecting the root
  kPinMissing = KEYISSUER_STATUS_PIN_MISSING,  // null, or not convertible
  kPinRefused = KEYISSUER_STATUS_PIN_REFUSED,
  kLoadWrite = KEYISSUER_STATUS_LOAD_WRITE,  // from KRLoadFile
  kPinLength = KEYISSUER_STATUS_PIN_LENGTH,  // not 24 bytes
  kNotOneToken = KEYISSUER_STATUS_NOT_ONE_TOKEN,
  kLoadOpen = KEYISSUER_STATUS_LOAD_OPEN,  // from KRLoadFile
  kEraseFailed = KEYISSUER_STATUS_ERASE_FAILED,
  kRootFailed = KEYISSUER_STATUS_ROOT_FAILED,
  kFolderUnusable =
      KEYISSUER_STATUS_FOLDER_UNUSABLE,  // the module's path cannot be read or is too long
};

}  // namespace kr460::issuer

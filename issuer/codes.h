// The status codes of InitKR460 and ResetPIN. A failing load passes on
// KRLoadFile's own result (-13 or -6).
#pragma once
#include <cstdint>

namespace kr460::issuer {

enum Status : int32_t {
  kDone = 0,
  kScanFailed = -1,
  kOpenFailed = -3,  // the open, or selecting the root
  kPinMissing = -4,  // null, or not convertible
  kPinRefused = -5,
  kLoadWrite = -6,   // from KRLoadFile
  kPinLength = -11,  // not 24 bytes
  kNotOneToken = -12,
  kLoadOpen = -13,  // from KRLoadFile
  kEraseFailed = -15,
  kRootFailed = -16,
  kFolderUnusable = -17,  // the module's path cannot be read or is too long
};

}  // namespace kr460::issuer

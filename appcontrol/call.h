// What every method file of the control shares: the status codes, the call
// frames (object and result checked, module lock held, a lack of memory
// ending the method with S_FALSE and status -4) and the text conversions.
#pragma once
#include <cstddef>
#include <cstdint>

#include "component/method_call.h"
#include "component/text.h"
#include "kr460/errors.h"
#include "kr460/kr460app.h"

namespace kr460::app {

// Status codes of the methods (kr460app.h).
enum Status : int32_t {
  kDone = KR460APP_STATUS_DONE,
  kDiscoveryError = KR460APP_STATUS_DISCOVERY_ERROR,
  kCustomerMismatch = KR460APP_STATUS_CUSTOMER_MISMATCH,
  kNoToken = KR460APP_STATUS_NO_TOKEN,
  kMissing = KR460APP_STATUS_MISSING,
  kPinRefused = KR460APP_STATUS_PIN_REFUSED,
  kWriteFailed = KR460APP_STATUS_WRITE_FAILED,
  kSeedRefused = KR460APP_STATUS_SEED_REFUSED,
  kChangeRefused = KR460APP_STATUS_CHANGE_REFUSED,
  kWrongLength = KR460APP_STATUS_WRONG_LENGTH,
  kKeyGenFailed = KR460APP_STATUS_KEYGEN_FAILED,
  kDevPinNotVerified = KR460APP_STATUS_DEVPIN_NOT_VERIFIED,
};

using component::ArgumentText;
using component::ByteText;
using component::HexDecode;
using component::HexForm;
using component::Lib;
using component::MethodCall;
using component::NewString;
using component::Refuse;
using component::ResultString;
using component::StatusCall;
using component::StringCall;

// A status of the control's own refusal, noting the library's code of the
// same meaning as the call's result.
inline int32_t Refused(int32_t status, uint32_t code) {
  Refuse(code);
  return status;
}
// The same for a string method: no result, an argument refused.
inline char *Refused(std::nullptr_t) {
  Refuse(KR_ERR_PARAMETER);
  return nullptr;
}

}  // namespace kr460::app

// What every method file of the control shares: the status codes, the call
// frames (object and result checked, module lock held, a lack of memory
// ending the method with S_FALSE and status -4) and the text conversions.
#pragma once
#include <cstdint>

#include "component/method_call.h"
#include "component/text.h"

namespace kr460::app {

// Status codes of the methods.
enum Status : int32_t {
  kDone = 0,
  kDiscoveryError = -1,
  kCustomerMismatch = -2,
  kNoToken = -3,
  kMissing = -4,
  kPinRefused = -5,
  kWriteFailed = -6,
  kSeedRefused = -7,
  kChangeRefused = -8,
  kWrongLength = -9,
  kKeyGenFailed = -10,
  kDevPinNotVerified = -11,
};

using component::ArgumentText;
using component::ByteText;
using component::HexDecode;
using component::HexForm;
using component::MethodCall;
using component::NewString;
using component::ResultString;
using component::StatusCall;
using component::StringCall;

}  // namespace kr460::app

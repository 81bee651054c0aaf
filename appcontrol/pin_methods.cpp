// VerifyPIN and ChangPIN.
#include "appcontrol/call.h"
#include "appcontrol/state.h"
#include "kr460/kr460app.h"
#include "tokenlib/token_layout.h"

using namespace kr460::app;
using kr460::tokenlib::kDevPinLength;
using kr460::tokenlib::kUserPinLength;

namespace {

// Ties each PIN type to its one accepted length. A type that is neither user nor developer fits no
// length, so callers report it as kWrongLength too.
bool PinFits(uint32_t type, uint32_t length) {
  return (type == KR_PIN_USER && length == kUserPinLength) ||
         (type == KR_PIN_DEVELOPER && length == kDevPinLength);
}

}  // namespace

extern "C" HRESULT KR460App_VerifyPIN(KRObject *obj, uint32_t dwFlags, const char *pbPIN,
                                      int32_t *lRet) {
  return StatusCall(obj, lRet, [&]() -> int32_t {
    KRContext *token = OpenToken();
    if (token == nullptr) return kNoToken;
    ByteText pin;
    if (!ArgumentText(pbPIN, &pin)) return Refused(kMissing, KR_ERR_PARAMETER);
    if (!PinFits(dwFlags, pin.size())) return Refused(kWrongLength, KR_ERR_PARAMETER);
    // A refusal leaves both marks as they were.
    if (Lib(KRVerifyPin(token, pin.data(), pin.size(), dwFlags)) != KR_OK) return kPinRefused;
    (dwFlags == KR_PIN_USER ? State().user_pin : State().dev_pin) = true;
    return kDone;
  });
}

extern "C" HRESULT KR460App_ChangPIN(KRObject *obj, uint32_t dwPinType, const char *pbOldPin,
                                     const char *pbNewPin, uint8_t byPinTryCount, int32_t *lRet) {
  return StatusCall(obj, lRet, [&]() -> int32_t {
    KRContext *token = OpenToken();
    if (token == nullptr) return kNoToken;
    // A missing old PIN counts as an empty text.
    ByteText old_pin;
    if (!ArgumentText(pbOldPin, &old_pin)) old_pin.bytes().clear();
    ByteText new_pin;
    if (!ArgumentText(pbNewPin, &new_pin)) return Refused(kMissing, KR_ERR_PARAMETER);
    if (!PinFits(dwPinType, new_pin.size())) return Refused(kWrongLength, KR_ERR_PARAMETER);
    static const uint8_t kEmpty[1] = {0};
    const uint8_t *old_bytes = old_pin.size() != 0 ? old_pin.data() : kEmpty;
    if (Lib(KRChangePin(token, old_bytes, old_pin.size(), new_pin.data(), new_pin.size(), dwPinType,
                        byPinTryCount)) != KR_OK)
      return kChangeRefused;
    return kDone;
  });
}

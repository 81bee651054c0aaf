// Enum, Open, OpenDevice, Close, GetSN, GetCustomerName, SetCustomerName.
#include <cstdlib>
#include <cstring>
#include <string>

#include "appcontrol/call.h"
#include "appcontrol/state.h"
#include "component/scan.h"
#include "component/scope_exit.h"
#include "kr460/kr460app.h"

using namespace kr460::app;
using kr460::component::ScanSucceeded;
using kr460::component::ScopeExit;

namespace {

constexpr uint32_t kSeedMax = 250;
constexpr uint32_t kSetCustomerSeedCode = 36;

// The number of tokens present, as Enum counts them.
uint32_t CountTokens(uint32_t *count) {
  *count = 0;
  const uint32_t result = KREnumTokens(nullptr, count);
  if (!ScanSucceeded(result)) Refuse(result);  // a short buffer is no failure
  return result;
}

// The customer code text: the 32-bit value most significant byte first.
std::string CustomerCodeText(uint32_t cc) {
  const uint8_t b[4] = {static_cast<uint8_t>(cc >> 24), static_cast<uint8_t>(cc >> 16),
                        static_cast<uint8_t>(cc >> 8), static_cast<uint8_t>(cc)};
  return HexForm(b, 4);
}

// The common steps of Open and OpenDevice from the counting scan on. Leaves
// the token at `index` open as the current token, or gives a status with no
// token list.
int32_t OpenTokenAt(uint8_t index) {
  TokenState &s = State();
  // A token held open is closed before the counting scan, which would
  // otherwise leave its handles behind. Its list stays until the new one
  // replaces it, as the scan alone would leave it (records readable, the
  // token no longer open).
  if (KRContext *held = CurrentToken()) KRCloseToken(held);
  uint32_t count = 0;
  if (!ScanSucceeded(CountTokens(&count))) return kDiscoveryError;
  if (uint32_t{index} + 1 > count) return Refused(kNoToken, KR_ERR_NOT_CONNECTED);
  s.user_pin = false;
  s.dev_pin = false;
  s.current = index;
  DropTokenList();
  auto *list = static_cast<KRContext *>(std::calloc(count, sizeof(KRContext)));
  if (list == nullptr) return kMissing;
  s.list = list;
  s.count = count;
  ScopeExit drop_list([] { DropTokenList(); });  // on every return but the last
  uint32_t found = count;
  if (Lib(KREnumTokens(list, &found)) != KR_OK) return kDiscoveryError;
  // Fewer tokens than counted: the record at index was never filled.
  if (found <= index) return Refused(kNoToken, KR_ERR_NOT_CONNECTED);
  if (Lib(KROpenToken(&list[index])) != KR_OK) return kNoToken;
  drop_list.Dismiss();
  return kDone;
}

}  // namespace

extern "C" HRESULT KR460App_Enum(KRObject *obj, uint32_t *dwCount) {
  return MethodCall(obj, dwCount, [&] {
    uint32_t count = 0;
    const uint32_t result = CountTokens(&count);
    *dwCount = count;
    return ScanSucceeded(result) ? S_OK : S_FALSE;
  });
}

extern "C" HRESULT KR460App_Open(KRObject *obj, int32_t *lRet) {
  return StatusCall(obj, lRet, [] { return OpenTokenAt(0); });
}

extern "C" HRESULT KR460App_OpenDevice(KRObject *obj, uint8_t bIndex, const char *pCustomer,
                                       int32_t *lRet) {
  return StatusCall(obj, lRet, [&]() -> int32_t {
    ByteText customer;
    if (!ArgumentText(pCustomer, &customer)) return Refused(kCustomerMismatch, KR_ERR_PARAMETER);
    int32_t status = OpenTokenAt(bIndex);
    if (status != kDone) return status;
    KRContext *token = CurrentToken();
    const std::string code = CustomerCodeText(token->cc_value);
    // Byte for byte, case counts; a text shorter than eight bytes never
    // matches, bytes after the eighth are not looked at.
    if (customer.size() < 8 || std::memcmp(customer.data(), code.data(), 8) != 0) {
      CloseTokenList();
      return kCustomerMismatch;
    }
    return kDone;
  });
}

extern "C" HRESULT KR460App_Close(KRObject *obj, int32_t *lRet) {
  return MethodCall(obj, lRet, [&] {
    *lRet = State().list == nullptr ? 0 : static_cast<int32_t>(CloseTokenList());
    return S_OK;
  });
}

extern "C" HRESULT KR460App_GetSN(KRObject *obj, char **pVal) {
  return StringCall(obj, pVal, []() -> char * {
    KRContext *token = OpenToken();
    if (token == nullptr) return nullptr;
    return NewString(HexForm(token->serial, sizeof token->serial));
  });
}

extern "C" HRESULT KR460App_GetCustomerName(KRObject *obj, char **pVal) {
  return StringCall(obj, pVal, []() -> char * {
    KRContext *token = OpenToken();
    if (token == nullptr) return nullptr;
    return NewString(CustomerCodeText(token->cc_value));
  });
}

extern "C" HRESULT KR460App_SetCustomerName(KRObject *obj, const char *pCustomerSeed,
                                            int32_t *lRet) {
  return StatusCall(obj, lRet, [&]() -> int32_t {
    int32_t refused = kDone;
    KRContext *token = DeveloperToken(&refused);
    if (token == nullptr) return refused;
    ByteText seed;
    if (!ArgumentText(pCustomerSeed, &seed)) return Refused(kMissing, KR_ERR_PARAMETER);
    if (seed.size() > kSeedMax) return Refused(kWrongLength, KR_ERR_PARAMETER);
    if (Lib(KRDeviceControl(token, kSetCustomerSeedCode, seed.data(), seed.size(), nullptr, 0,
                            nullptr)) != KR_OK)
      return kSeedRefused;
    return kDone;
  });
}

#include "appcontrol/state.h"

#include <cstdlib>

#include "appcontrol/call.h"

namespace kr460::app {

TokenState &State() {
  static TokenState state;
  return state;
}

KRContext *CurrentToken() {
  TokenState &s = State();
  if (s.list == nullptr || s.current >= s.count) return nullptr;
  return &s.list[s.current];
}

KRContext *OpenToken() {
  KRContext *token = CurrentToken();
  if (token == nullptr) Refuse(KR_ERR_CONTEXT);
  return token;
}

KRContext *UserToken() {
  KRContext *token = OpenToken();
  if (token == nullptr) return nullptr;
  if (!State().user_pin) {
    Refuse(KR_ERR_USER_PIN_NOT_VERIFIED);
    return nullptr;
  }
  return token;
}

KRContext *DeveloperToken(int32_t *status) {
  KRContext *token = OpenToken();
  if (token == nullptr) {
    *status = kNoToken;
    return nullptr;
  }
  if (!State().dev_pin) {
    Refuse(KR_ERR_DEV_PIN_NOT_VERIFIED);
    *status = kDevPinNotVerified;
    return nullptr;
  }
  return token;
}

void DropTokenList() {
  TokenState &s = State();
  std::free(s.list);
  s.list = nullptr;
  s.count = 0;
}

uint32_t CloseTokenList() {
  TokenState &s = State();
  // Taken and closed before DropTokenList, since the pointer leads into the array that it frees.
  KRContext *token = CurrentToken();
  const uint32_t result = token != nullptr ? KRCloseToken(token) : KR_ERR_CONTEXT;
  DropTokenList();
  s.user_pin = false;
  s.dev_pin = false;
  return result;
}

}  // namespace kr460::app

/*
 * Holds the one TokenState, looks the current record up in its list at each request, and tears it
 * down by closing, freeing and unmarking in that order.
 */
#include "appcontrol/state.h"

#include <cstdlib>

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

KRContext *UserToken() {
  KRContext *token = CurrentToken();
  return token != nullptr && State().user_pin ? token : nullptr;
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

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

}  // namespace kr460::app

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

void DropTokenList() {
  TokenState &s = State();
  std::free(s.list);
  s.list = nullptr;
  s.count = 0;
}

void ReleaseHeldToken() {
  TokenState &s = State();
  if (s.list == nullptr) return;
  if (KRContext *c = CurrentToken()) KRCloseToken(c);
  DropTokenList();
  s.user_pin = false;
  s.dev_pin = false;
}

}  // namespace kr460::app

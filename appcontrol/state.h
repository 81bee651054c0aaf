// The module token state, shared by every object of the module: the token
// list of the last successful Open/OpenDevice, the current index and the two
// PIN marks. Touched only under the module lock.
#pragma once
#include <cstdint>

#include "kr460/kr460.h"

namespace kr460::app {

struct TokenState {
  KRContext *list = nullptr;  // exists exactly while a token is open through the control
  uint32_t count = 0;         // records in list
  uint8_t current = 0;
  bool user_pin = false;
  bool dev_pin = false;
};

TokenState &State();

// The current token's record, or nullptr when no token list exists.
KRContext *CurrentToken();

// The current token when the user-PIN mark is set, else nullptr (noting
// KR_ERR_CONTEXT or KR_ERR_USER_PIN_NOT_VERIFIED as the call's result): the
// rule of the read and program methods.
KRContext *UserToken();

// The current token when the developer-PIN mark is set, else nullptr with
// the status for the caller in *status (noting the library's code of the
// same meaning): the rule of the methods that write.
KRContext *DeveloperToken(int32_t *status);

// The current token, or nullptr noting KR_ERR_CONTEXT.
KRContext *OpenToken();

// Frees the list without closing anything.
void DropTokenList();

// Closes the current token, drops the list and clears both marks; gives the
// close's result (KR_ERR_CONTEXT when the current index lies beyond the
// list).
uint32_t CloseTokenList();

}  // namespace kr460::app

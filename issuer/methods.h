// The two methods' bodies; each returns its status. Run under the module
// lock by the plain interface.
#pragma once
#include <cstdint>

namespace kr460::issuer {

int32_t InitKR460(const char *dev_pin);
int32_t ResetPIN(const char *dev_pin);

}  // namespace kr460::issuer

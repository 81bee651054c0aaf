// What counts as a successful token scan for the controls.
#pragma once
#include <cstdint>

#include "kr460/errors.h"

namespace kr460::component {

// KREnumTokens succeeded: done, or more tokens present than records given.
constexpr bool ScanSucceeded(uint32_t result) {
  return result == KR_OK || result == KR_ERR_BUFFER_TOO_SMALL;
}

}  // namespace kr460::component

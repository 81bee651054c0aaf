#include "tokenlib/file_id.h"

#include "crypto/hex.h"

namespace kr460::tokenlib {

bool ParseFileId(const char *text, uint16_t *id) {
  if (text == nullptr) return false;
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = HexValue(text[i]);  // stops at the terminator: not a digit
    if (digit < 0) return false;
    value = (value << 4) | static_cast<uint32_t>(digit);
  }
  *id = static_cast<uint16_t>(value);
  return true;
}

}  // namespace kr460::tokenlib

// File identifier texts: the first four characters of a string, four
// hexadecimal digits in either case ("0001", "a082").
#pragma once
#include <cstdint>

namespace kr460::tokenlib {

// False when the text is null or its first four characters are not all
// hexadecimal digits.
bool ParseFileId(const char *text, uint16_t *id);

}  // namespace kr460::tokenlib

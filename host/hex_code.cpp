/*
 * Formats a 32-bit code at fixed width: 255 becomes 0x000000FF.
 */
#include "host/hex_code.h"

#include <cinttypes>
#include <cstdio>

namespace kr460::host {

std::string HexCode(uint32_t code) {
  char buf[11];
  std::snprintf(buf, sizeof buf, "0x%08" PRIX32, code);
  return buf;
}

}  // namespace kr460::host

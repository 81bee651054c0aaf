// Result codes and HRESULTs as messages show them: "0x" and eight upper-case
// hexadecimal digits.
#pragma once
#include <cstdint>
#include <string>

namespace kr460::host {

std::string HexCode(uint32_t code);

}  // namespace kr460::host

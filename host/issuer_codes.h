// The initialization control's result codes in words.
#pragma once
#include <cstdint>
#include <string>

namespace kr460::host {

// "the token refused the developer PIN" for -5, and so on.
std::string IssuerCodeText(int64_t code);

}  // namespace kr460::host

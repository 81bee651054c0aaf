// UTF-8 and UTF-16 at the edge of the Windows calls. The platform layer keeps
// paths, settings and messages in UTF-8; Windows takes and gives UTF-16.
#pragma once
#include <string>
#include <string_view>

namespace kr460::platform {

// A malformed UTF-8 sequence becomes U+FFFD (these are paths and setting
// values, never secrets).
std::wstring Widen(std::string_view utf8);
// An unpaired surrogate becomes U+FFFD.
std::string Narrow(std::wstring_view utf16);

// The text of a Windows error code, for messages ("access is denied (5)").
std::string SystemErrorText(unsigned long code);

}  // namespace kr460::platform

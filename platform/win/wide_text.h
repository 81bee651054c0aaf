// UTF-8 and UTF-16 at the edge of the Windows calls. The platform layer keeps
// paths, settings and messages in UTF-8; Windows takes and gives UTF-16.
// These are the one conversion of the Windows form (the controls and the
// command use them too).
#pragma once
#include <string>
#include <string_view>

namespace kr460::platform {

enum class Utf {
  kStrict,  // malformed input (bad UTF-8, an unpaired surrogate) fails
  kLossy,   // malformed input becomes U+FFFD
};

// Converts into out[0, capacity) and gives the length of the result in its
// units; with out == nullptr only counts them. 0 for an empty input; -1 for
// malformed input under kStrict, an input longer than INT_MAX units or a
// result longer than capacity. Allocates nothing, so that a secret's
// conversion leaves no copy behind.
int ToUtf16(std::string_view utf8, wchar_t *out, int capacity, Utf mode);
int ToUtf8(std::wstring_view utf16, char *out, int capacity, Utf mode);

// The same for whole strings: false (and *out empty) where the above gives -1.
bool ToUtf16(std::string_view utf8, std::wstring *out, Utf mode);
bool ToUtf8(std::wstring_view utf16, std::string *out, Utf mode);

// The lossy forms (these are paths and setting values, never secrets).
std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// The text of a Windows error code, for messages ("access is denied (5)").
std::string SystemErrorText(unsigned long code);

}  // namespace kr460::platform

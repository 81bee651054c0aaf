// UTF-8 and UTF-16 for treecopy on Windows, strict both ways: a text that
// has no exact form in the other encoding is refused, never replaced.
#pragma once
#include <cstddef>
#include <string>

namespace treecopy::win {

// UTF-8 to UTF-16; false for text that is no valid UTF-8.
bool Widen(const std::string &text, std::wstring &wide);

// UTF-16 to UTF-8; false for a text with an unpaired surrogate, which has no
// UTF-8 form (such an entry is left out rather than copied under another name).
bool Narrow(const wchar_t *text, std::size_t length, std::string &narrow);

}  // namespace treecopy::win

/*
 * Converts between BSTR and UTF-8 in two passes: a first call measures, the buffer is made to that
 * size, and a second call fills it.
 */
#include "component/win/bstr_text.h"

#include <climits>
#include <new>
#include <string_view>

#include "crypto/wipe.h"
#include "platform/win/wide_text.h"

namespace kr460::component::win {

Utf8Argument::~Utf8Argument() {
  if (!text_.empty()) SecureWipe(text_.data(), text_.size());
}

bool Utf8Argument::Assign(BSTR text) {
  // clear() alone would leave the old characters in the buffer, so they are overwritten first.
  if (!text_.empty()) SecureWipe(text_.data(), text_.size());
  text_.clear();
  null_ = text == nullptr;
  if (null_) return true;
  UINT n = SysStringLen(text);
  // Lowering n to i also ends the loop: "ab\0cd" gives n = 2.
  for (UINT i = 0; i < n; ++i)
    if (text[i] == L'\0') n = i;
  if (n == 0) return true;
  // A UTF-16 unit takes at most three UTF-8 bytes, so up to this limit the size fits an int.
  if (n > INT_MAX / 3) return false;
  const std::wstring_view wide(text, n);
  const int need = platform::ToUtf8(wide, nullptr, 0, platform::Utf::kLossy);
  if (need <= 0) return false;
  try {
    text_.assign(static_cast<size_t>(need), '\0');
  } catch (const std::bad_alloc &) {
    return false;
  }
  platform::ToUtf8(wide, text_.data(), need, platform::Utf::kLossy);
  return true;
}

BSTR NewBstr(const char *utf8) {
  const std::string_view text(utf8);
  const int need = platform::ToUtf16(text, nullptr, 0, platform::Utf::kLossy);
  if (need < 0) return nullptr;
  BSTR out = SysAllocStringLen(nullptr, static_cast<UINT>(need));
  if (out == nullptr) return nullptr;
  platform::ToUtf16(text, out, need, platform::Utf::kLossy);
  return out;
}

}  // namespace kr460::component::win

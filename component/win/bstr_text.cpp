/*
 * Converts between BSTR and UTF-8 with pairs of Windows calls, the first to measure and the second
 * to fill a buffer of that size.
 */
#include "component/win/bstr_text.h"

#include <climits>
#include <cstring>
#include <new>

#include "crypto/wipe.h"

namespace kr460::component::win {

Utf8Argument::~Utf8Argument() {
  if (!text_.empty()) SecureWipe(text_.data(), text_.size());
}

bool Utf8Argument::Assign(BSTR text) {
  // The object may be assigned again, and clear() alone would leave the old characters in the
  // buffer.
  if (!text_.empty()) SecureWipe(text_.data(), text_.size());
  text_.clear();
  null_ = text == nullptr;
  if (null_) return true;
  UINT n = SysStringLen(text);
  // Setting n to the index of the NUL both cuts the text and ends the loop.
  for (UINT i = 0; i < n; ++i)
    if (text[i] == L'\0') n = i;
  if (n == 0) return true;
  // A UTF-16 unit takes at most three UTF-8 bytes, so below this limit the size fits an int.
  if (n > INT_MAX / 3) return false;
  const int need =
      WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
  if (need <= 0) return false;
  try {
    text_.assign(static_cast<size_t>(need), '\0');
  } catch (const std::bad_alloc &) {
    return false;
  }
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), text_.data(), need, nullptr, nullptr);
  return true;
}

BSTR NewBstr(const char *utf8) {
  const size_t length = std::strlen(utf8);
  if (length > INT_MAX) return nullptr;
  const int n = static_cast<int>(length);
  // Windows reports a zero length as an error, so an empty text skips the call.
  const int need = n == 0 ? 0 : MultiByteToWideChar(CP_UTF8, 0, utf8, n, nullptr, 0);
  if (n != 0 && need <= 0) return nullptr;
  BSTR out = SysAllocStringLen(nullptr, static_cast<UINT>(need));
  if (out == nullptr) return nullptr;
  if (need != 0) MultiByteToWideChar(CP_UTF8, 0, utf8, n, out, need);
  return out;
}

}  // namespace kr460::component::win

#include "treecopy/win_text.h"

#include <windows.h>

#include <climits>

namespace treecopy::win {

bool Widen(const std::string &text, std::wstring &wide) {
  wide.clear();
  if (text.empty()) return true;
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return false;
  const int size = static_cast<int>(text.size());
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (n <= 0) return false;
  wide.resize(static_cast<std::size_t>(n));
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), n) == n;
}

bool Narrow(const wchar_t *text, std::size_t length, std::string &narrow) {
  narrow.clear();
  if (length == 0) return true;
  if (length > static_cast<std::size_t>(INT_MAX)) return false;
  const int size = static_cast<int>(length);
  const int n =
      WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, size, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return false;
  narrow.resize(static_cast<std::size_t>(n));
  return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, size, narrow.data(), n, nullptr,
                             nullptr) == n;
}

}  // namespace treecopy::win

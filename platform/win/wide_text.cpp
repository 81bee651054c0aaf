/*
 * Converts text between UTF-8 and UTF-16 and words Windows error codes for messages. Both
 * conversions first ask for the length, then fill a string of exactly that size; empty input,
 * input over INT_MAX units and failure all give an empty string.
 */
#include "platform/win/wide_text.h"

#include <windows.h>

#include <climits>

namespace kr460::platform {

std::wstring Widen(std::string_view utf8) {
  if (utf8.empty() || utf8.size() > INT_MAX) return {};
  const int in = static_cast<int>(utf8.size());
  // With an explicit input length no terminating NUL is counted, so n is the exact size of the
  // result.
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), in, nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), in, out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view utf16) {
  if (utf16.empty() || utf16.size() > INT_MAX) return {};
  const int in = static_cast<int>(utf16.size());
  const int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), in, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), in, out.data(), n, nullptr, nullptr);
  return out;
}

std::string SystemErrorText(unsigned long code) {
  wchar_t *text = nullptr;
  // The system allocates the buffer and stores its address in text, hence the cast and the
  // LocalFree.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
  std::string message = n > 0 && text != nullptr ? Narrow(std::wstring_view(text, n)) : "";
  if (text != nullptr) LocalFree(text);
  // System messages end in a full stop and a line break, which would split the text from its code.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.'))
    message.pop_back();
  if (message.empty()) message = "system error";
  return message + " (" + std::to_string(code) + ")";
}

}  // namespace kr460::platform

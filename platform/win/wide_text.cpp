/*
 * Converts between UTF-8 and UTF-16 and turns Windows error codes into message text. The buffer
 * forms do the work by measuring first and converting second; the string forms call them twice
 * through one template, and the lossy helpers and the error text build on those.
 */
#include "platform/win/wide_text.h"

#include <windows.h>

#include <climits>

#include "platform/win/unique_handle.h"

namespace kr460::platform {
namespace {

// The parameter's exact type picks the buffer form out of the overloads named ToUtf16 and ToUtf8.
// On failure *out is left empty, never half filled.
template <typename Text, typename In>
bool ConvertWhole(In in, Text *out, Utf mode,
                  int (*convert)(In, typename Text::value_type *, int, Utf)) {
  out->clear();
  const int n = convert(in, nullptr, 0, mode);
  // Zero is the good result of an empty input; only a negative count is a failure.
  if (n <= 0) return n == 0;
  out->resize(static_cast<std::size_t>(n));
  if (convert(in, out->data(), n, mode) == n) return true;
  out->clear();
  return false;
}

}  // namespace

// A buffer that is too short is refused before anything is written: Wine
// fills it as far as it goes and gives that shorter length.
int ToUtf16(std::string_view utf8, wchar_t *out, int capacity, Utf mode) {
  // Windows reports a zero length as an error, so the empty input is answered before the call.
  if (utf8.empty()) return 0;
  if (utf8.size() > INT_MAX) return -1;
  const DWORD flags = mode == Utf::kStrict ? MB_ERR_INVALID_CHARS : 0;
  const int in = static_cast<int>(utf8.size());
  const int n = MultiByteToWideChar(CP_UTF8, flags, utf8.data(), in, nullptr, 0);
  if (n <= 0) return -1;
  // The count is in UTF-16 units without a terminating null: the three UTF-8 bytes of U+20AC give
  // 1, the four of U+1F600 give 2.
  if (out == nullptr) return n;
  if (n > capacity) return -1;
  const int got = MultiByteToWideChar(CP_UTF8, flags, utf8.data(), in, out, n);
  return got == n ? n : -1;
}

// Mirrors ToUtf16, with the result counted in bytes. The last two arguments of the Windows call
// must be null for CP_UTF8.
int ToUtf8(std::wstring_view utf16, char *out, int capacity, Utf mode) {
  if (utf16.empty()) return 0;
  if (utf16.size() > INT_MAX) return -1;
  const DWORD flags = mode == Utf::kStrict ? WC_ERR_INVALID_CHARS : 0;
  const int in = static_cast<int>(utf16.size());
  const int n = WideCharToMultiByte(CP_UTF8, flags, utf16.data(), in, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return -1;
  if (out == nullptr) return n;
  if (n > capacity) return -1;
  const int got = WideCharToMultiByte(CP_UTF8, flags, utf16.data(), in, out, n, nullptr, nullptr);
  return got == n ? n : -1;
}

bool ToUtf16(std::string_view utf8, std::wstring *out, Utf mode) {
  return ConvertWhole<std::wstring, std::string_view>(utf8, out, mode, ToUtf16);
}

bool ToUtf8(std::wstring_view utf16, std::string *out, Utf mode) {
  return ConvertWhole<std::string, std::wstring_view>(utf16, out, mode, ToUtf8);
}

// Cannot report failure: an input that does not convert at all gives an empty string.
std::wstring Widen(std::string_view utf8) {
  std::wstring out;
  ToUtf16(utf8, &out, Utf::kLossy);
  return out;
}

std::string Narrow(std::wstring_view utf16) {
  std::string out;
  ToUtf8(utf16, &out, Utf::kLossy);
  return out;
}

std::string SystemErrorText(unsigned long code) {
  wchar_t *text = nullptr;
  // With ALLOCATE_BUFFER the call stores a pointer to its own block, hence the address of text in
  // the cast. IGNORE_INSERTS is needed because no arguments are passed for placeholders such as
  // %1.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
  const UniqueLocal<wchar_t> held(text);
  std::string message = n > 0 && text != nullptr ? Narrow(std::wstring_view(text, n)) : "";
  // System messages end in a full stop and a line end, which would split the caller's message:
  // "Access is denied.\r\n" with code 5 becomes "Access is denied (5)".
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.'))
    message.pop_back();
  if (message.empty()) message = "system error";
  return message + " (" + std::to_string(code) + ")";
}

}  // namespace kr460::platform

// A PIN from the Windows console: one line with echo off.
#include <windows.h>

#include <cstdio>
#include <string_view>

#include "crypto/wipe.h"
#include "host/pin_input.h"
#include "platform/win/wide_text.h"

namespace kr460::host {

bool ReadPinFromTerminal(const std::string &prompt, std::string *pin, std::string *error) {
  pin->clear();
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (in == INVALID_HANDLE_VALUE || !GetConsoleMode(in, &mode)) {
    *error = "standard input is not a console: give the PIN with --dev-pin-file FILE";
    return false;
  }
  std::fprintf(stderr, "%s", prompt.c_str());
  std::fflush(stderr);
  SetConsoleMode(in, (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT);
  wchar_t buf[128];
  DWORD got = 0;
  const BOOL ok = ReadConsoleW(in, buf, 128, &got, nullptr);
  SetConsoleMode(in, mode);
  std::fprintf(stderr, "\n");
  if (!ok) {
    SecureWipe(buf, sizeof buf);
    *error = "cannot read the PIN from the console";
    return false;
  }
  while (got > 0 && (buf[got - 1] == L'\n' || buf[got - 1] == L'\r')) --got;
  const std::wstring_view typed(buf, got);
  const int n = platform::ToUtf8(typed, nullptr, 0, platform::Utf::kLossy);
  // The room comes first: no reallocation leaves pieces of the PIN behind.
  pin->reserve(static_cast<size_t>(n > 0 ? n : 0));
  pin->assign(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) platform::ToUtf8(typed, pin->data(), n, platform::Utf::kLossy);
  SecureWipe(buf, sizeof buf);
  return true;
}

}  // namespace kr460::host

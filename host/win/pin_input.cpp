// PINs on Windows: a PIN file is the caller's own plain disk file that no
// other account may read or write (its DACL, as for the dev_pin_file
// setting); the console reads a line with echo off.
#include <windows.h>

#include <cstdio>

#include "crypto/wipe.h"
#include "host/pin_input.h"
#include "platform/win/file_security.h"
#include "platform/win/wide_text.h"

namespace kr460::host {
namespace {

// A PIN file holds a PIN and a line end; anything longer is no PIN file.
constexpr DWORD kMostPinFileBytes = 256;

}  // namespace

bool ReadPinFile(const std::string &path, std::string *pin, std::string *error) {
  pin->clear();
  // Backup semantics open a folder too, which is then refused by kind.
  const HANDLE file =
      CreateFileW(platform::Widen(path).c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = "cannot open the PIN file " + path + ": " + platform::SystemErrorText(GetLastError());
    return false;
  }
  // Checked on the open handle, so the file read is the file checked.
  BY_HANDLE_FILE_INFORMATION info{};
  platform::SecurityFacts facts;
  std::string refused;
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    refused = "the PIN file " + path + " is not a regular file";
  } else if (info.nFileSizeHigh != 0 || info.nFileSizeLow > kMostPinFileBytes) {
    refused = "the PIN file " + path + " is too large to be a PIN file";
  } else if (!platform::ReadSecurityFacts(file, &facts)) {
    refused = "cannot read the permissions of the PIN file " + path;
  } else if (facts.others_may_read || facts.others_may_write) {
    refused = "the PIN file " + path +
              " may be read or written by other users; refused (let only its owner use it)";
  }
  if (!refused.empty()) {
    CloseHandle(file);
    *error = refused;
    return false;
  }
  char buf[kMostPinFileBytes];
  DWORD len = 0;
  bool failed = false;
  while (len < sizeof buf) {
    DWORD n = 0;
    if (!ReadFile(file, buf + len, static_cast<DWORD>(sizeof buf) - len, &n, nullptr)) {
      failed = true;
      break;
    }
    if (n == 0) break;
    len += n;
  }
  CloseHandle(file);
  // One line end, "\n" or "\r\n", is not part of the PIN.
  if (len > 0 && buf[len - 1] == '\n') {
    --len;
    if (len > 0 && buf[len - 1] == '\r') --len;
  }
  if (!failed) pin->assign(buf, len);
  SecureWipe(buf, sizeof buf);
  if (failed) *error = "cannot read the PIN file " + path;
  return !failed;
}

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
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(got), nullptr, 0, nullptr, nullptr);
  // The room comes first: no reallocation leaves pieces of the PIN behind.
  pin->reserve(static_cast<size_t>(n > 0 ? n : 0));
  pin->assign(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(got), pin->data(), n, nullptr, nullptr);
  SecureWipe(buf, sizeof buf);
  return true;
}

}  // namespace kr460::host

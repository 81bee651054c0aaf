// The developer PIN file that device control code 33 sends. The Windows
// counterpart of "not readable by group or others": a plain disk file whose
// DACL lets no account but the caller, SYSTEM and Administrators read or
// write it (file_security.h). Under Wine the DACL stands for the Unix mode's
// owner and "others" bits (the group bits have no counterpart there).
#include <windows.h>

#include <cstring>

#include "crypto/wipe.h"
#include "platform/settings.h"
#include "platform/win/file_security.h"
#include "platform/win/wide_text.h"

namespace kr460::platform {
namespace {

// A PIN file is 24 bytes and a line end; anything much longer is no PIN file.
constexpr DWORD kMaxPinFileSize = 4096;

}  // namespace

bool ReadDevPinFile(const Settings &settings, uint8_t pin[24], std::string *error) {
  std::string scratch;
  if (error == nullptr) error = &scratch;
  const std::string &path = settings.dev_pin_file;
  if (path.empty()) {
    *error = "no developer PIN file is set (dev_pin_file)";
    return false;
  }
  // Backup semantics open a folder too, which is then refused by kind.
  const HANDLE file = CreateFileW(Widen(path).c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = "cannot open the developer PIN file " + path + ": " + SystemErrorText(GetLastError());
    return false;
  }
  // Checked on the open handle, so the file read is the file checked.
  BY_HANDLE_FILE_INFORMATION info{};
  SecurityFacts facts;
  std::string refused;
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    refused = "the developer PIN file " + path + " is not a regular file";
  } else if (info.nFileSizeHigh != 0 || info.nFileSizeLow > kMaxPinFileSize) {
    refused = "the developer PIN file " + path + " is too large to be a PIN file";
  } else if (!ReadSecurityFacts(file, &facts)) {
    refused = "cannot read the permissions of the developer PIN file " + path;
  } else if (facts.others_may_read || facts.others_may_write) {
    refused = "the developer PIN file " + path +
              " may be read or written by other users; refused (let only its owner use it)";
  }
  if (!refused.empty()) {
    CloseHandle(file);
    *error = refused;
    return false;
  }
  uint8_t buf[27];
  DWORD len = 0;
  bool read_failed = false;
  while (len < sizeof buf) {
    DWORD n = 0;
    if (!ReadFile(file, buf + len, static_cast<DWORD>(sizeof buf) - len, &n, nullptr)) {
      read_failed = true;
      break;
    }
    if (n == 0) break;
    len += n;
  }
  CloseHandle(file);
  // One line end, "\n" or "\r\n" after the 24 bytes, is not part of the PIN.
  if (len > 0 && buf[len - 1] == '\n') {
    --len;
    if (len == 25 && buf[len - 1] == '\r') --len;
  }
  const bool ok = !read_failed && len == 24;
  if (ok) std::memcpy(pin, buf, 24);
  SecureWipe(buf, sizeof buf);
  if (!ok) {
    *error = read_failed ? "cannot read the developer PIN file " + path
                         : "the developer PIN file " + path +
                               " must hold exactly 24 bytes (one trailing line end allowed)";
  }
  return ok;
}

}  // namespace kr460::platform

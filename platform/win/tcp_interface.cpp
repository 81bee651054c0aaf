/*
 * Turns the ".tcp" files of a sim directory into port and secret pairs, trusting a file or folder
 * only after its kind, owner and access rights were read from an open handle. A caller makes the
 * directory absolute, lists it to get bare file names in a fixed order, and then reads each file
 * by its path. Reading checks the handle first and only then hands the bytes to the parser, which
 * accepts exactly one spelling of the line. Nothing is cached between calls.
 */
#include "platform/win/tcp_interface.h"

#include <windows.h>

#include <algorithm>

#include "platform/win/file_security.h"
#include "platform/win/unique_handle.h"
#include "platform/win/wide_text.h"

namespace kr460::platform {
namespace {

constexpr std::string_view kAddress = "127.0.0.1 ";
constexpr std::string_view kSuffix = ".tcp";
// The longest line is 48 characters and a line end.
constexpr DWORD kMaxFileSize = 64;

// Gives -1 for upper-case digits too, so a secret has just one accepted spelling.
int LowerHexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// Strips at most one line end, then takes address, port and secret from the front. *out is written
// only after the last check, so a rejected line leaves it as it was.
bool ParseTcpInterface(std::string_view text, TcpInterface *out) {
  if (text.size() >= 2 && text.substr(text.size() - 2) == "\r\n")
    text.remove_suffix(2);
  else if (!text.empty() && text.back() == '\n')
    text.remove_suffix(1);
  if (text.substr(0, kAddress.size()) != kAddress) return false;
  text.remove_prefix(kAddress.size());
  const std::size_t blank = text.find(' ');
  // At most five digits keep the sum below 100000, so it cannot overflow; "70000" gets through
  // here and fails the range check after the loop.
  if (blank == 0 || blank == std::string_view::npos || blank > 5) return false;
  uint32_t port = 0;
  for (char c : text.substr(0, blank)) {
    if (c < '0' || c > '9') return false;
    port = port * 10 + static_cast<uint32_t>(c - '0');
  }
  if (port == 0 || port > 65535) return false;
  const std::string_view secret = text.substr(blank + 1);
  // An exact length also rejects trailing blanks or a second line end, and keeps the indexing
  // below in range.
  if (secret.size() != 32) return false;
  TcpInterface parsed;
  parsed.port = static_cast<uint16_t>(port);
  for (std::size_t i = 0; i < 16; ++i) {
    const int hi = LowerHexDigit(secret[2 * i]), lo = LowerHexDigit(secret[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    // The first digit is the high half: "a7" gives 10 << 4 | 7 = 0xA7.
    parsed.secret[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  *out = parsed;
  return true;
}

// *refused tells two failures apart: it is set when the opened file fails the checks of kind,
// owner or rights, and stays false when the file cannot be opened or its content does not parse.
bool ReadTcpInterface(const std::string &path, TcpInterface *out, bool *refused) {
  *refused = false;
  // Without write sharing, no one can hold the file open for writing while it is read. The reparse
  // flag opens a link itself, not its target, so that the attribute check below sees it.
  const UniqueHandle held(CreateFileW(Widen(path).c_str(), GENERIC_READ | READ_CONTROL,
                                      FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!held) return false;
  const HANDLE file = held.get();
  BY_HANDLE_FILE_INFORMATION info{};
  SecurityFacts facts;
  bool ok =
      GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
      ReadSecurityFacts(file, &facts) && facts.owner_is_caller && !facts.others_may_write &&
      !facts.others_may_read;
  *refused = !ok;
  // One byte more than the limit, so that a read of 65 bytes reveals a file that is too long.
  char text[kMaxFileSize + 1];
  DWORD n = 0;
  ok = ok && info.nFileSizeHigh == 0 && info.nFileSizeLow <= kMaxFileSize &&
       ReadFile(file, text, kMaxFileSize + 1, &n, nullptr) && n <= kMaxFileSize &&
       ParseTcpInterface(std::string_view(text, n), out);
  // The buffer held the secret; a plain memset before the return could be optimised away.
  SecureZeroMemory(text, sizeof text);
  return ok;
}

// Gives an empty string for an empty input or when Windows cannot resolve the path.
std::string AbsoluteSimDir(const std::string &dir) {
  if (dir.empty()) return {};
  const std::wstring wide = Widen(dir);
  // With no buffer the call counts the terminating null, on success it does not: "C:\sim" needs 7
  // and then gives 6. A second result of need or more means the path grew in between, for example
  // because the current folder changed.
  const DWORD need = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (need == 0) return {};
  std::wstring full(need, L'\0');
  const DWORD n = GetFullPathNameW(wide.c_str(), need, full.data(), nullptr);
  if (n == 0 || n >= need) return {};
  full.resize(n);
  // No trailing separator, except for a drive's root.
  while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
  return Narrow(full);
}

// Both outputs must come in empty: *why doubles as the verdict of the checks, and names are
// appended before the whole vector is sorted.
SimDirState ListTcpInterfaces(const std::string &abs_dir, std::vector<std::string> *names,
                              std::string *why) {
  const std::wstring wdir = Widen(abs_dir);
  // CreateFileW opens a folder only with backup semantics.
  UniqueHandle dir(CreateFileW(wdir.c_str(), READ_CONTROL | FILE_LIST_DIRECTORY,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!dir) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
      return SimDirState::kMissing;
    *why = "the sim directory " + abs_dir + " cannot be opened: " + SystemErrorText(error);
    return SimDirState::kRefused;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  SecurityFacts facts;
  if (!GetFileInformationByHandle(dir.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    *why = "the sim directory " + abs_dir + " is not a plain folder (a link or a file); refused";
  } else if (!ReadSecurityFacts(dir.get(), &facts)) {
    *why = "cannot read the permissions of the sim directory " + abs_dir;
  } else if (!facts.owner_is_caller) {
    *why = "the sim directory " + abs_dir + " belongs to another user; refused";
  } else if (facts.others_may_write) {
    *why = "other users may write to the sim directory " + abs_dir + "; refused";
  }
  dir.reset();
  // Each failed check above left a message, so an empty *why means that all passed.
  if (!why->empty()) return SimDirState::kRefused;

  WIN32_FIND_DATAW entry;
  const UniqueFind find(FindFirstFileW((wdir + L"\\*").c_str(), &entry));
  if (!find) return SimDirState::kUsable;  // empty
  do {
    // "*" and a check of the whole name: a "*.tcp" pattern also matches
    // names whose short form ends in ".TCP".
    const std::string name = Narrow(entry.cFileName);
    // The length is tested first because compare throws when its start lies beyond the end, as the
    // wrapped difference would for a name like "a".
    if (name.size() >= kSuffix.size() &&
        name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0 &&
        (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
      names->push_back(name);
  } while (FindNextFileW(find.get(), &entry));
  // std::string compares bytes as unsigned char, like memcmp.
  std::sort(names->begin(), names->end());
  return SimDirState::kUsable;
}

}  // namespace kr460::platform

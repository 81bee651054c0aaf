#include "tests/treecopy/windows/win_tree.h"

#include <algorithm>
#include <stdexcept>

namespace treecopy::testing {
namespace {

// Flags masks with these, so bits such as archive or directory don't disturb comparisons.
constexpr DWORD kFlags = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

void Check(bool ok, const std::string &what) {
  if (!ok) throw std::runtime_error(what + ": error " + std::to_string(GetLastError()));
}

// The folder the trees go in, with backslashes.
std::string TestRoot() {
  std::string root = TREECOPY_TEST_ROOT;
  // MakeDirectories and File look for backslashes only when they split a path.
  std::replace(root.begin(), root.end(), '/', '\\');
  return root;
}

// Creates each level in turn, as CreateDirectoryW makes only the last one: "Z:\a\b" gives "Z:\a",
// then "Z:\a\b". The path must start with a drive and a backslash, since the search begins after
// those three characters.
void MakeDirectories(const std::string &path) {
  // From the first level below the drive ("Z:\").
  for (std::size_t cut = path.find('\\', 3);; cut = path.find('\\', cut + 1)) {
    const std::string prefix = path.substr(0, cut);
    if (!CreateDirectoryW(LongForm(prefix).c_str(), nullptr)) {
      Check(GetLastError() == ERROR_ALREADY_EXISTS, "mkdir " + prefix);
    }
    if (cut == std::string::npos) return;
  }
}

void ListInto(const std::wstring &path, const std::string &prefix,
              std::vector<std::string> &entries) {
  WIN32_FIND_DATAW data;
  const HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &data);
  Check(find != INVALID_HANDLE_VALUE, "list " + Narrow(path));
  do {
    const std::wstring name = data.cFileName;
    // Following these would recurse without end or climb out of the tree; continue still runs the
    // FindNextFileW condition.
    if (name == L"." || name == L"..") continue;
    const std::string entry = prefix + Narrow(name);
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      entries.push_back(entry + "/");
      ListInto(path + L"\\" + name, entry + "/", entries);
    } else {
      entries.push_back(entry);
    }
  } while (FindNextFileW(find, &data));
  FindClose(find);
}

HANDLE OpenForTime(const std::string &path, DWORD access) {
  // Without FILE_FLAG_BACKUP_SEMANTICS CreateFileW does not open folders, whose times are wanted
  // too. The caller closes the handle.
  const HANDLE h = CreateFileW(LongForm(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  Check(h != INVALID_HANDLE_VALUE, "open " + path);
  return h;
}

}  // namespace

std::wstring Wide(const std::string &text) {
  if (text.empty()) return {};
  // The first call only counts. With an explicit length no terminator is included: the 4 bytes of
  // "中a" give 2 units. A length of 0 is an error to the call, hence the early return.
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

std::string Narrow(const std::wstring &text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), n,
                      nullptr, nullptr);
  return narrow;
}

std::wstring LongForm(const std::string &path) {
  const std::wstring wide = Wide(path);
  std::wstring full(wide.size() + MAX_PATH, L'\0');
  const DWORD n =
      GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  // A buffer too small makes the call return the size needed, which is not below full.size(); on
  // success n leaves out the terminator.
  Check(n > 0 && n < full.size(), "full path of " + path);
  full.resize(n);
  return L"\\\\?\\" + full;
}

// root_ is read from dir_, so dir_ must stay declared before it.
WinTree::WinTree() : dir_("t", TestRoot()), root_(dir_.path()) {}

WinTree::~WinTree() = default;

void WinTree::Directory(const std::string &relative) const { MakeDirectories(*this / relative); }

void WinTree::File(const std::string &relative, const std::string &contents,
                   DWORD attributes) const {
  const std::string path = *this / relative;
  const std::size_t cut = path.rfind('\\');
  MakeDirectories(path.substr(0, cut));
  const HANDLE f = CreateFileW(LongForm(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  Check(f != INVALID_HANDLE_VALUE, "create " + path);
  DWORD n = 0;
  const BOOL ok = WriteFile(f, contents.data(), static_cast<DWORD>(contents.size()), &n, nullptr);
  CloseHandle(f);
  // A short write counts as a failure too.
  Check(ok && n == contents.size(), "write " + path);
  if (attributes != 0) SetFlags(relative, attributes);
}

std::string WinTree::Read(const std::string &relative) const {
  return ReadFileAt(*this / relative);
}

std::string ReadFileAt(const std::string &path) {
  const HANDLE f = CreateFileW(LongForm(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  Check(f != INVALID_HANDLE_VALUE, "open " + path);
  std::string contents;
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(f, buffer, sizeof buffer, &n, nullptr) && n > 0) contents.append(buffer, n);
  CloseHandle(f);
  return contents;
}

DWORD WinTree::Flags(const std::string &relative) const {
  const DWORD attributes = GetFileAttributesW(LongForm(*this / relative).c_str());
  Check(attributes != INVALID_FILE_ATTRIBUTES, "attributes of " + relative);
  return attributes & kFlags;
}

// Replaces the whole set instead of adding to it, so flags wanted together go in one call; 0
// becomes FILE_ATTRIBUTE_NORMAL, which clears them.
void WinTree::SetFlags(const std::string &relative, DWORD attributes) const {
  Check(SetFileAttributesW(LongForm(*this / relative).c_str(),
                           attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes),
        "set attributes of " + relative);
}

ULONGLONG WinTree::WriteTime(const std::string &relative) const {
  const HANDLE h = OpenForTime(*this / relative, FILE_READ_ATTRIBUTES);
  FILETIME time{};
  const BOOL ok = GetFileTime(h, nullptr, nullptr, &time);
  CloseHandle(h);
  Check(ok, "time of " + relative);
  // Widened before the shift, as a DWORD has only 32 bits: high 1 and low 2 give 4294967298.
  return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

void WinTree::SetWriteTime(const std::string &relative, ULONGLONG value) const {
  const HANDLE h = OpenForTime(*this / relative, FILE_WRITE_ATTRIBUTES);
  // The reverse split of WriteTime's value; the null arguments below leave the creation and access
  // times alone.
  FILETIME time{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
  const BOOL ok = SetFileTime(h, nullptr, nullptr, &time);
  CloseHandle(h);
  Check(ok, "set time of " + relative);
}

// True for files and folders alike; a failed query gives false instead of throwing.
bool WinTree::Exists(const std::string &relative) const {
  return GetFileAttributesW(LongForm(*this / relative).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<std::string> WinTree::Listing(const std::string &relative) const {
  std::vector<std::string> entries;
  // An empty name takes root_ itself, since joining it would leave a trailing backslash before the
  // "\*" that ListInto adds.
  ListInto(LongForm(relative.empty() ? root_ : *this / relative), "", entries);
  // The order of FindNextFileW depends on the file system; sorted lists can be compared directly.
  std::sort(entries.begin(), entries.end());
  return entries;
}

}  // namespace treecopy::testing

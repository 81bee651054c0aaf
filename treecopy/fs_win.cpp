// The file-system operations on Windows.
//
// Paths are UTF-8 inside treecopy and UTF-16 here. A path the user named is
// made absolute (GetFullPathNameW, which applies "." and ".." as text, the
// way every Win32 path call does) and given the \\?\ prefix, so that it may
// be of any length; nothing is ever cut to a fixed buffer.
//
// Below those paths every step is a relative open (NtCreateFile with the
// open directory as the root): no path is parsed again, so a directory of
// either tree that is renamed, or exchanged for a junction or a symbolic
// link, while the copy runs cannot lead it elsewhere. Entries are opened
// with FILE_OPEN_REPARSE_POINT, so that a junction or a symbolic link is
// opened itself and never followed, and what is opened is checked to be the
// object that was looked at (volume serial number and file index). A
// reparse point that stands for no other name (a deduplicated or cloud
// file, say) is an ordinary file or directory whose data its file-system
// filter supplies: it is opened again without the flag to be read.
//
// A copy never writes into its target. It goes to a hidden temporary file
// in the target's directory, gets the source's attribute flags and
// modification time, is flushed to the disk when it replaces a file, and
// only then takes the target's name by a rename relative to the directory
// handle (replacing only when asked to). A full disk or a read error
// therefore leaves the complete new file or the old state, never a
// truncated target; the temporary file is deleted through its own handle.
#include "treecopy/fs.h"

#include <windows.h>
#include <winternl.h>
#include <bcrypt.h>
#include <winioctl.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "treecopy/win_handles.h"
#include "treecopy/win_text.h"

namespace treecopy::fs {
namespace {

using win::Handle;
using win::Narrow;
using win::Widen;

constexpr int kTempAttempts = 16;
constexpr DWORD kCopyBufferSize = 64 * 1024;
constexpr DWORD kListingBufferSize = 64 * 1024;
constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The attribute flags a copy takes over from its source, as CopyFile does.
constexpr DWORD kCopiedAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                    FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                    FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
constexpr ACCESS_MASK kDirectoryAccess =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr FILE_INFORMATION_CLASS kFileRenameInformation = static_cast<FILE_INFORMATION_CLASS>(10);
constexpr FILE_INFORMATION_CLASS kFileDispositionInformation =
    static_cast<FILE_INFORMATION_CLASS>(13);
constexpr NTSTATUS kStatusNameCollision = static_cast<NTSTATUS>(0xC0000035L);

// --- Text -------------------------------------------------------------------

bool EndsInSeparator(const std::string &path) { return !path.empty() && IsSeparator(path.back()); }

bool StartsWith(const std::wstring &text, const wchar_t *prefix) {
  return text.compare(0, std::wcslen(prefix), prefix) == 0;
}

// The form of a path the file functions take at any length: absolute, with
// the \\?\ prefix (\\?\UNC\ for a share). A path that has a device prefix
// already is taken as it is.
bool LongPath(const std::string &path, std::wstring &long_path) {
  std::wstring wide;
  if (path.empty() || !Widen(path, wide) || wide.find(L'\0') != std::wstring::npos) return false;
  if (StartsWith(wide, L"\\\\?\\") || StartsWith(wide, L"\\\\.\\") || StartsWith(wide, L"\\??\\")) {
    long_path = std::move(wide);
    return true;
  }
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n =
        GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return false;
    if (n < full.size()) {
      full.resize(n);
      break;
    }
    full.resize(n);  // n counts the terminating zero when the buffer is too small
  }
  if (StartsWith(full, L"\\\\?\\") || StartsWith(full, L"\\\\.\\")) {
    long_path = std::move(full);
  } else if (StartsWith(full, L"\\\\")) {
    long_path = L"\\\\?\\UNC\\" + full.substr(2);
  } else {
    long_path = L"\\\\?\\" + full;
  }
  return true;
}

// One entry of a directory: a name a relative open takes as exactly one
// step. No separator, no stream (":"), neither "." nor "..".
bool IsEntryName(const std::string &name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string(kSeparators) + ":") == std::string::npos &&
         name.find('\0') == std::string::npos;
}

bool EntryName(const std::string &name, std::wstring &wide) {
  return IsEntryName(name) && Widen(name, wide);
}

// --- Handles ----------------------------------------------------------------

HANDLE HandleOf(const Directory &directory) { return reinterpret_cast<HANDLE>(directory.native()); }

// Opens `name` relative to the directory `parent` (an empty name opens the
// directory itself again). The status is NtCreateFile's.
Handle OpenRelative(HANDLE parent, const std::wstring &name, ACCESS_MASK access, ULONG share,
                    ULONG disposition, ULONG options, ULONG attributes, NTSTATUS &status) {
  UNICODE_STRING object_name;
  object_name.Buffer = const_cast<PWSTR>(name.c_str());
  object_name.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  object_name.MaximumLength = object_name.Length;
  OBJECT_ATTRIBUTES object;
  InitializeObjectAttributes(&object, &object_name, OBJ_CASE_INSENSITIVE, parent, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE handle = INVALID_HANDLE_VALUE;
  status = NtCreateFile(&handle, access | SYNCHRONIZE, &object, &io, nullptr, attributes, share,
                        disposition, options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  return NT_SUCCESS(status) ? Handle(handle) : Handle();
}

Handle OpenRelative(HANDLE parent, const std::wstring &name, ACCESS_MASK access, ULONG options) {
  NTSTATUS status = 0;
  return OpenRelative(parent, name, access, kShareAll, FILE_OPEN, options, 0, status);
}

// The reparse tag of an open file, 0 for none.
DWORD ReparseTag(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) return 0;
  return (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? tag.ReparseTag : 0;
}

// A reparse point that is no name for another file: its own data is read
// through its file-system filter.
bool IsFilteredReparsePoint(HANDLE handle) {
  const DWORD tag = ReparseTag(handle);
  return tag != 0 && !IsReparseTagNameSurrogate(tag);
}

Status StatusOf(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return Status{};
  Status status;
  status.volume = info.dwVolumeSerialNumber;
  status.object = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  const bool directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const bool read_only = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  status.mode = directory ? (read_only ? 0555u : 0777u) : (read_only ? 0444u : 0666u);
  const DWORD tag =
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? ReparseTag(handle) : 0;
  if (tag != 0 && IsReparseTagNameSurrogate(tag)) {
    status.kind = Kind::kLink;  // a junction or a symbolic link
  } else if (GetFileType(handle) != FILE_TYPE_DISK ||
             (info.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) {
    status.kind = Kind::kSpecial;
  } else {
    status.kind = directory ? Kind::kDirectory : Kind::kRegular;
  }
  return status;
}

bool SameIdentity(HANDLE a, HANDLE b) {
  const Status x = StatusOf(a);
  const Status y = StatusOf(b);
  return x.kind != Kind::kMissing && x.volume == y.volume && x.object == y.object;
}

// Opens the entry `name` of `parent` for use, never through a junction or a
// symbolic link: `options` with FILE_OPEN_REPARSE_POINT first, and a
// filtered reparse point once more without it, kept only if it is still
// the same file.
Handle OpenEntry(HANDLE parent, const std::wstring &name, ACCESS_MASK access, ULONG options) {
  Handle handle = OpenRelative(parent, name, access, options | FILE_OPEN_REPARSE_POINT);
  if (!handle.valid() || !IsFilteredReparsePoint(handle.get())) return handle;
  Handle filtered = OpenRelative(parent, name, access, options);
  if (!filtered.valid() || !SameIdentity(handle.get(), filtered.get())) return Handle();
  return filtered;
}

// Opens a path the user named for reading its attributes or, as a
// directory, for the steps below it. `follow_last` follows a final
// junction or symbolic link; a path ending in a separator always does.
Handle OpenPath(const std::string &path, ACCESS_MASK access, bool follow_last) {
  std::wstring long_path;
  if (!LongPath(path, long_path)) {
    SetLastError(ERROR_INVALID_NAME);
    return Handle();
  }
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;  // needed to open a directory
  if (!follow_last && !EndsInSeparator(path)) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  return Handle(
      CreateFileW(long_path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr));
}

bool SetDelete(HANDLE handle) {
  BOOLEAN del = TRUE;
  IO_STATUS_BLOCK io{};
  return NT_SUCCESS(
      NtSetInformationFile(handle, &io, &del, sizeof del, kFileDispositionInformation));
}

// Gives the open file `handle` the name `target` in the directory `root`.
bool RenameRelative(HANDLE handle, HANDLE root, const std::wstring &target, Commit commit) {
  const std::size_t name_bytes = target.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);
  auto *info = reinterpret_cast<FILE_RENAME_INFO *>(buffer.data());
  info->ReplaceIfExists = commit == Commit::kReplace;
  info->RootDirectory = root;
  info->FileNameLength = static_cast<DWORD>(name_bytes);
  std::memcpy(info->FileName, target.data(), name_bytes);
  IO_STATUS_BLOCK io{};
  return NT_SUCCESS(NtSetInformationFile(handle, &io, info, static_cast<ULONG>(buffer.size()),
                                         kFileRenameInformation));
}

// A name for a temporary entry: a dot and twelve random hex digits, so that
// it meets no entry being copied.
std::wstring TempName() {
  static constexpr wchar_t kHex[] = L"0123456789abcdef";
  unsigned char random[6] = {};
  if (!NT_SUCCESS(
          BCryptGenRandom(nullptr, random, sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    // The exclusive creation below still keeps names apart.
    static unsigned counter = 0;
    const unsigned value = GetCurrentProcessId() * 2654435761u + counter++ + GetTickCount();
    for (std::size_t i = 0; i < sizeof random; ++i) {
      random[i] = static_cast<unsigned char>(value >> (8 * (i % 4)));
    }
  }
  std::wstring name = L".treecopy-";
  for (unsigned char byte : random) {
    name += kHex[byte >> 4];
    name += kHex[byte & 0x0F];
  }
  return name;
}

// A temporary entry created in a directory and open for writing: deleted
// through its handle when it goes out of scope, unless MoveTo gave it its
// final name.
class TempEntry {
 public:
  // Creates a hidden temporary file, or with `directory` an empty
  // directory, in `parent`.
  TempEntry(HANDLE parent, bool directory) : parent_(parent) {
    const ACCESS_MASK access = FILE_GENERIC_WRITE | FILE_READ_ATTRIBUTES | DELETE;
    const ULONG options =
        directory ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE | FILE_SEQUENTIAL_ONLY;
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
      NTSTATUS status = 0;
      handle_ = OpenRelative(parent, TempName(), access, 0, FILE_CREATE,
                             options | FILE_OPEN_REPARSE_POINT, FILE_ATTRIBUTE_HIDDEN, status);
      if (handle_.valid() || status != kStatusNameCollision) return;
    }
  }
  ~TempEntry() {
    if (!handle_.valid() || committed_) return;
    // A read-only file cannot be deleted: its flags go first.
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(handle_.get(), FileBasicInfo, &basic, sizeof basic);
    SetDelete(handle_.get());
  }
  TempEntry(const TempEntry &) = delete;
  TempEntry &operator=(const TempEntry &) = delete;

  bool valid() const { return handle_.valid(); }
  HANDLE get() const { return handle_.get(); }

  bool MoveTo(const std::wstring &target, Commit commit) {
    committed_ = RenameRelative(handle_.get(), parent_, target, commit);
    return committed_;
  }

 private:
  HANDLE parent_;
  Handle handle_;
  bool committed_ = false;
};

bool WriteAll(HANDLE out, const char *data, DWORD size) {
  while (size > 0) {
    DWORD written = 0;
    if (!WriteFile(out, data, size, &written, nullptr) || written == 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

// Gives a finished copy its attribute flags (or none: FILE_ATTRIBUTE_NORMAL)
// and, when `write_time` is set, its modification time.
bool SetBasicInfo(HANDLE handle, DWORD attributes, const FILETIME *write_time) {
  FILE_BASIC_INFO basic{};
  if (write_time != nullptr) {
    basic.LastWriteTime.LowPart = write_time->dwLowDateTime;
    basic.LastWriteTime.HighPart = static_cast<LONG>(write_time->dwHighDateTime);
  }
  basic.FileAttributes = attributes & kCopiedAttributes;
  if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  return SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic) != 0;
}

// Whether reparse data is a link that is copied: a symbolic link, or a
// junction to a folder. A volume's mount point (a junction to a volume) is
// the system's to make, and other kinds of reparse point are unknown here.
bool IsCopiedLink(const std::vector<unsigned char> &data, DWORD size) {
  const auto word = [&](std::size_t at) {
    USHORT value = 0;
    std::memcpy(&value, data.data() + at, sizeof value);
    return static_cast<std::size_t>(value);
  };
  ULONG tag = 0;
  if (size < 16) return false;
  std::memcpy(&tag, data.data(), sizeof tag);
  if (tag == IO_REPARSE_TAG_SYMLINK) return true;
  if (tag != IO_REPARSE_TAG_MOUNT_POINT) return false;
  // The substitute name's offset and length, in bytes from the path buffer at 16.
  const std::size_t offset = word(8);
  const std::size_t length = word(10) / sizeof(wchar_t);
  if (16 + offset + length * sizeof(wchar_t) > size) return false;
  std::wstring substitute(length, L'\0');
  std::memcpy(substitute.data(), data.data() + 16 + offset, length * sizeof(wchar_t));
  return !StartsWith(substitute, L"\\??\\Volume{");
}

bool CopyContents(HANDLE in, HANDLE out) {
  std::vector<char> buffer(kCopyBufferSize);
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(in, buffer.data(), kCopyBufferSize, &n, nullptr)) return false;
    if (n == 0) return true;
    if (!WriteAll(out, buffer.data(), n)) return false;
  }
}

}  // namespace

std::size_t PathLength(const std::string &path) {
  std::wstring wide;
  return Widen(path, wide) ? wide.size() : static_cast<std::size_t>(-1);
}

std::size_t RootLength(const std::string &path) {
  const auto separator = [&](std::size_t i) { return i < path.size() && IsSeparator(path[i]); };
  const auto drive = [&](std::size_t i) {
    return i + 1 < path.size() && path[i + 1] == ':' &&
           ((path[i] >= 'A' && path[i] <= 'Z') || (path[i] >= 'a' && path[i] <= 'z'));
  };
  // The end of `count` components from `start`, each with its separator.
  const auto components = [&](std::size_t start, int count) {
    std::size_t end = start;
    for (int i = 0; i < count && end < path.size(); ++i) {
      const std::size_t cut = path.find_first_of(kSeparators, end);
      end = cut == std::string::npos ? path.size() : cut + 1;
    }
    return end;
  };
  if (separator(0) && separator(1) && path.size() > 3 && (path[2] == '?' || path[2] == '.') &&
      separator(3)) {
    if (drive(4)) return separator(6) ? 7 : 6;  // \\?\C:\ .
    const auto lower = [&](std::size_t i) { return static_cast<char>(path[i] | 0x20); };
    if (separator(7) && lower(4) == 'u' && lower(5) == 'n' && lower(6) == 'c') {
      return components(8, 2);  // \\?\UNC\server\share\ .
    }
    return components(4, 1);  // \\?\Volume{...}\ , \\.\device\ .
  }
  if (separator(0) && separator(1)) return components(2, 2);  // \\server\share\ .
  if (drive(0)) return separator(2) ? 3 : 2;  // C:\ , or C: (that drive's current directory)
  return separator(0) ? 1 : 0;                // \ , the current drive's root
}

Status LookUp(const std::string &path) {
  const Handle handle = OpenPath(path, FILE_READ_ATTRIBUTES, false);
  return handle.valid() ? StatusOf(handle.get()) : Status{};
}

Status LookUpFollowing(const std::string &path) {
  const Handle handle = OpenPath(path, FILE_READ_ATTRIBUTES, true);
  return handle.valid() ? StatusOf(handle.get()) : Status{};
}

bool MakeDirectory(const std::string &path) {
  std::wstring long_path;
  return LongPath(path, long_path) && CreateDirectoryW(long_path.c_str(), nullptr) != 0;
}

bool Resolve(const std::string &path, std::string &canonical, bool &missing) {
  missing = false;
  const Handle handle = OpenPath(path, FILE_READ_ATTRIBUTES, true);
  if (!handle.valid()) {
    const DWORD error = GetLastError();
    missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    return false;
  }
  std::wstring final_path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(handle.get(), final_path.data(),
                                              static_cast<DWORD>(final_path.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return false;
    if (n < final_path.size()) {
      final_path.resize(n);
      break;
    }
    final_path.resize(n);  // n counts the terminating zero when the buffer is too small
  }
  return Narrow(final_path.data(), final_path.size(), canonical);
}

Directory::~Directory() { const Handle closing(HandleOf(*this)); }

Directory::Directory(Directory &&other) noexcept : handle_(std::exchange(other.handle_, kClosed)) {}

Directory &Directory::operator=(Directory &&other) noexcept {
  if (this != &other) {
    Directory old(std::move(*this));
    handle_ = std::exchange(other.handle_, kClosed);
  }
  return *this;
}

Directory Directory::Open(const std::string &path, LastLink last) {
  Handle handle = OpenPath(path, kDirectoryAccess, last == LastLink::kFollowed);
  if (!handle.valid()) return Directory();
  if (IsFilteredReparsePoint(handle.get())) {
    Handle filtered = OpenPath(path, kDirectoryAccess, true);
    if (!filtered.valid() || !SameIdentity(handle.get(), filtered.get())) return Directory();
    handle = std::move(filtered);
  }
  if (StatusOf(handle.get()).kind != Kind::kDirectory) return Directory();
  return Directory(reinterpret_cast<std::intptr_t>(handle.Release()));
}

Status Directory::Self() const { return is_open() ? StatusOf(HandleOf(*this)) : Status{}; }

Status Directory::LookUp(const std::string &name) const {
  std::wstring wide;
  if (!is_open() || !EntryName(name, wide)) return Status{};
  const Handle handle =
      OpenRelative(HandleOf(*this), wide, FILE_READ_ATTRIBUTES, FILE_OPEN_REPARSE_POINT);
  return handle.valid() ? StatusOf(handle.get()) : Status{};
}

Directory Directory::OpenChild(const std::string &name) const {
  std::wstring wide;
  if (!is_open() || !EntryName(name, wide)) return Directory();
  Handle handle = OpenEntry(HandleOf(*this), wide, kDirectoryAccess, FILE_DIRECTORY_FILE);
  if (!handle.valid() || StatusOf(handle.get()).kind != Kind::kDirectory) return Directory();
  return Directory(reinterpret_cast<std::intptr_t>(handle.Release()));
}

// A new directory gets the default security of its place, as CreateDirectory
// gives it; a directory has no attribute flag worth carrying over.
bool Directory::MakeChild(const std::string &name, unsigned) const {
  std::wstring wide;
  if (!is_open() || !EntryName(name, wide)) return false;
  NTSTATUS status = 0;
  return OpenRelative(HandleOf(*this), wide, FILE_LIST_DIRECTORY, kShareAll, FILE_CREATE,
                      FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, FILE_ATTRIBUTE_NORMAL, status)
      .valid();
}

bool Directory::SealMode(unsigned) const { return is_open(); }

bool CopyRegularFile(const Directory &from, const std::string &name, const Status &expected,
                     const Directory &to, const std::string &target, unsigned, Commit commit) {
  std::wstring source;
  std::wstring destination;
  if (!from.is_open() || !to.is_open() || !EntryName(name, source) ||
      !EntryName(target, destination)) {
    return false;
  }
  const Handle in = OpenEntry(HandleOf(from), source, FILE_READ_DATA | FILE_READ_ATTRIBUTES,
                              FILE_NON_DIRECTORY_FILE | FILE_SEQUENTIAL_ONLY);
  if (!in.valid()) return false;
  const Status status = StatusOf(in.get());
  BY_HANDLE_FILE_INFORMATION info{};
  if (status.kind != Kind::kRegular || !SameObject(status, expected) ||
      !GetFileInformationByHandle(in.get(), &info)) {
    return false;
  }

  TempEntry temp(HandleOf(to), false);
  if (!temp.valid() || !CopyContents(in.get(), temp.get()) ||
      !SetBasicInfo(temp.get(), info.dwFileAttributes, &info.ftLastWriteTime)) {
    return false;
  }
  // Replacing a file must not lose it to a crash between the rename and the
  // write-back of the new data.
  if (commit == Commit::kReplace && !FlushFileBuffers(temp.get())) return false;
  return temp.MoveTo(destination, commit);
}

// The link (a symbolic link or a junction) is copied as it is: its reparse
// data is set on a new entry of the same kind, which gets the link's
// attribute flags. A symbolic link needs the right to create one; without
// it nothing is copied.
bool CopyLink(const Directory &from, const std::string &name, const Directory &to,
              const std::string &target, Commit commit) {
  std::wstring source;
  std::wstring destination;
  if (!from.is_open() || !to.is_open() || !EntryName(name, source) ||
      !EntryName(target, destination)) {
    return false;
  }
  const Handle in =
      OpenRelative(HandleOf(from), source, FILE_READ_ATTRIBUTES, FILE_OPEN_REPARSE_POINT);
  if (!in.valid()) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  if (StatusOf(in.get()).kind != Kind::kLink || !GetFileInformationByHandle(in.get(), &info))
    return false;
  std::vector<unsigned char> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD size = 0;
  if (!DeviceIoControl(in.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                       static_cast<DWORD>(data.size()), &size, nullptr) ||
      !IsCopiedLink(data, size)) {
    return false;
  }

  TempEntry temp(HandleOf(to), (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
  DWORD unused = 0;
  if (!temp.valid() ||
      !DeviceIoControl(temp.get(), FSCTL_SET_REPARSE_POINT, data.data(), size, nullptr, 0, &unused,
                       nullptr) ||
      !SetBasicInfo(temp.get(), info.dwFileAttributes, nullptr)) {
    return false;
  }
  return temp.MoveTo(destination, commit);
}

namespace {

// What a listing holds: its own handle on the directory (so that reading it
// moves nothing the directory's holder relies on), the last batch of
// entries and the current name.
struct ListingState {
  Handle directory;
  std::vector<unsigned char> buffer = std::vector<unsigned char>(kListingBufferSize);
  std::size_t offset = 0;
  bool filled = false;
  bool started = false;
  std::string name;
};

}  // namespace

DirectoryListing::DirectoryListing(const Directory &directory) {
  if (!directory.is_open()) return;
  Handle own = OpenRelative(HandleOf(directory), std::wstring(), FILE_LIST_DIRECTORY,
                            FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT);
  if (!own.valid()) return;
  auto *state = new ListingState;
  state->directory = std::move(own);
  handle_ = state;
}

DirectoryListing::~DirectoryListing() { delete static_cast<ListingState *>(handle_); }

bool DirectoryListing::Next(const char *&name) {
  if (handle_ == nullptr) return false;
  auto &state = *static_cast<ListingState *>(handle_);
  for (;;) {
    if (!state.filled) {
      const FILE_INFO_BY_HANDLE_CLASS kind =
          state.started ? FileFullDirectoryInfo : FileFullDirectoryRestartInfo;
      state.started = true;
      if (!GetFileInformationByHandleEx(state.directory.get(), kind, state.buffer.data(),
                                        static_cast<DWORD>(state.buffer.size()))) {
        return false;  // the end (ERROR_NO_MORE_FILES) or a read error
      }
      state.filled = true;
      state.offset = 0;
    }
    const auto *entry =
        reinterpret_cast<const FILE_FULL_DIR_INFO *>(state.buffer.data() + state.offset);
    if (entry->NextEntryOffset == 0) {
      state.filled = false;
    } else {
      state.offset += entry->NextEntryOffset;
    }
    const std::size_t length = entry->FileNameLength / sizeof(wchar_t);
    const wchar_t *text = entry->FileName;
    if ((length == 1 && text[0] == L'.') || (length == 2 && text[0] == L'.' && text[1] == L'.'))
      continue;
    if (!Narrow(text, length, state.name)) continue;
    name = state.name.c_str();
    return true;
  }
}

// A silent program: a drive without a medium must fail the call, not ask.
void PrepareProcess() { SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX); }

}  // namespace treecopy::fs

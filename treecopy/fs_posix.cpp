// The file-system operations on Linux.
//
// Below the paths the user named, every step is an *at() call on an open
// directory descriptor: directories are opened with O_NOFOLLOW | O_DIRECTORY,
// entries looked at with AT_SYMLINK_NOFOLLOW, files opened with O_NOFOLLOW
// and checked with fstat to be the very object that was looked at. A name
// that an entry of either tree is exchanged for while the copy runs is thus
// never resolved again through a path that might now lead elsewhere.
//
// A copy never writes into its target. It is written to a temporary file in
// the target's directory (so that the final rename stays on one file system)
// and renamed into place only once every byte and the time are set and, when
// it replaces a file, flushed to the disk. A full disk, a file-size limit or a
// read error therefore leaves either the complete new file or the old state,
// never a truncated target.
#include "treecopy/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace treecopy::fs {
namespace {

constexpr int kTempAttempts = 16;
constexpr std::size_t kCopyBufferSize = 64 * 1024;
constexpr unsigned kPermissionBits = 0777;
constexpr unsigned kOwnerAll = 0700;

Status FromStat(const struct stat &st) {
  Status status;
  status.mode = static_cast<unsigned>(st.st_mode & kPermissionBits);
  status.volume = static_cast<std::uint64_t>(st.st_dev);
  status.object = static_cast<std::uint64_t>(st.st_ino);
  if (S_ISDIR(st.st_mode)) {
    status.kind = Kind::kDirectory;
  } else if (S_ISREG(st.st_mode)) {
    status.kind = Kind::kRegular;
  } else if (S_ISLNK(st.st_mode)) {
    status.kind = Kind::kLink;
  } else {
    status.kind = Kind::kSpecial;
  }
  return status;
}

// A file descriptor closed on every path out of a function.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  int get() const { return fd_; }
  // Hands the descriptor over to a new owner.
  int Release() { return std::exchange(fd_, -1); }
  // Closes now and says whether the close reported an error (a delayed
  // write error surfaces here on some file systems).
  bool Close() { return ::close(Release()) == 0; }

 private:
  int fd_;
};

int FdOf(const Directory &directory) { return static_cast<int>(directory.native()); }

// One entry of a directory: no separator in it, and neither "." nor "..",
// so that an *at() call on it takes exactly one step.
bool IsEntryName(const std::string &name) {
  return !name.empty() && name != "." && name != ".." && name.find(kSeparator) == std::string::npos;
}

// A name for a temporary entry. Starts with a dot and carries twelve random
// hex digits, so it neither shows in a plain listing nor meets an entry
// being copied.
std::string TempName() {
  static constexpr char kHex[] = "0123456789abcdef";
  unsigned char random[6] = {};
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    // Without the random source the O_EXCL retries below still keep names
    // apart; the process id and a counter make the first try likely to fit.
    static unsigned counter = 0;
    const unsigned value = static_cast<unsigned>(getpid()) * 2654435761u + counter++;
    for (std::size_t i = 0; i < sizeof random; ++i) {
      random[i] = static_cast<unsigned char>(value >> (8 * (i % 4)));
    }
  }
  std::string name = ".treecopy-";
  for (unsigned char byte : random) {
    name += kHex[byte >> 4];
    name += kHex[byte & 0x0F];
  }
  return name;
}

// A temporary entry in a directory: removed when it goes out of scope,
// unless MoveTo gave it its final name.
class TempEntry {
 public:
  TempEntry(int directory, std::string name) : directory_(directory), name_(std::move(name)) {}
  ~TempEntry() {
    if (!name_.empty()) ::unlinkat(directory_, name_.c_str(), 0);
  }
  TempEntry(const TempEntry &) = delete;
  TempEntry &operator=(const TempEntry &) = delete;

  // Gives the finished entry the name `target`. With kNoReplace the move is
  // atomic: either the name was free and now holds the copy, or the entry
  // already there is untouched. File systems without RENAME_NOREPLACE get
  // the same guarantee from linkat(), which never replaces; the temporary
  // name is then removed with the guard.
  bool MoveTo(const std::string &target, Commit commit) {
    const char *from = name_.c_str();
    const char *to = target.c_str();
    if (commit == Commit::kReplace) {
      if (::renameat(directory_, from, directory_, to) != 0) return false;
    } else if (::renameat2(directory_, from, directory_, to, RENAME_NOREPLACE) != 0) {
      if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
      return ::linkat(directory_, from, directory_, to, 0) == 0;
    }
    name_.clear();
    return true;
  }

 private:
  int directory_;
  std::string name_;
};

// Creates a temporary file in `directory` with the permission bits `mode`
// (less the umask) and opens it for writing.
int CreateTempFile(int directory, unsigned mode, std::string &temp) {
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    temp = TempName();
    const int fd =
        ::openat(directory, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                 static_cast<mode_t>(mode & kPermissionBits));
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

bool WriteAll(int fd, const char *data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool CopyContents(int in, int out) {
  std::vector<char> buffer(kCopyBufferSize);
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (!WriteAll(out, buffer.data(), static_cast<std::size_t>(n))) return false;
  }
}

bool ReadLink(int directory, const std::string &name, std::string &contents) {
  std::size_t size = 256;
  for (;;) {
    contents.resize(size);
    const ssize_t n = ::readlinkat(directory, name.c_str(), contents.data(), size);
    if (n < 0) return false;
    if (static_cast<std::size_t>(n) < size) {
      contents.resize(static_cast<std::size_t>(n));
      return true;
    }
    size *= 2;
  }
}

}  // namespace

std::size_t PathLength(const std::string &path) { return path.size(); }

std::size_t RootLength(const std::string &) { return 0; }

Status LookUp(const std::string &path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return Status{};
  return FromStat(st);
}

Status LookUpFollowing(const std::string &path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Status{};
  return FromStat(st);
}

bool MakeDirectory(const std::string &path) { return ::mkdir(path.c_str(), 0777) == 0; }

bool Resolve(const std::string &path, std::string &canonical, bool &missing) {
  char *resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) {
    missing = errno == ENOENT;
    return false;
  }
  missing = false;
  canonical = resolved;
  std::free(resolved);
  return true;
}

Directory::~Directory() {
  if (handle_ != kClosed) ::close(FdOf(*this));
}

Directory::Directory(Directory &&other) noexcept : handle_(std::exchange(other.handle_, kClosed)) {}

Directory &Directory::operator=(Directory &&other) noexcept {
  if (this != &other) {
    Directory old(std::move(*this));
    handle_ = std::exchange(other.handle_, kClosed);
  }
  return *this;
}

Directory Directory::Open(const std::string &path, LastLink last) {
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  if (last == LastLink::kNotFollowed) flags |= O_NOFOLLOW;
  const int fd = ::open(path.c_str(), flags);
  return fd < 0 ? Directory() : Directory(fd);
}

Status Directory::Self() const {
  struct stat st;
  if (!is_open() || ::fstat(FdOf(*this), &st) != 0) return Status{};
  return FromStat(st);
}

Status Directory::LookUp(const std::string &name) const {
  struct stat st;
  if (!is_open() || !IsEntryName(name) ||
      ::fstatat(FdOf(*this), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return Status{};
  }
  return FromStat(st);
}

Directory Directory::OpenChild(const std::string &name) const {
  if (!is_open() || !IsEntryName(name)) return Directory();
  const int fd =
      ::openat(FdOf(*this), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  return fd < 0 ? Directory() : Directory(fd);
}

bool Directory::MakeChild(const std::string &name, unsigned mode) const {
  const mode_t bits = static_cast<mode_t>((mode & kPermissionBits) | kOwnerAll);
  return is_open() && IsEntryName(name) && ::mkdirat(FdOf(*this), name.c_str(), bits) == 0;
}

bool Directory::SealMode(unsigned mode) const {
  struct stat st;
  if (!is_open() || ::fstat(FdOf(*this), &st) != 0) return false;
  const mode_t lent = static_cast<mode_t>(kOwnerAll & ~mode);
  if ((st.st_mode & lent) == 0) return true;
  return ::fchmod(FdOf(*this), st.st_mode & 07777 & ~lent) == 0;
}

bool CopyRegularFile(const Directory &from, const std::string &name, const Status &expected,
                     const Directory &to, const std::string &target, unsigned mode, Commit commit) {
  if (!from.is_open() || !to.is_open() || !IsEntryName(name) || !IsEntryName(target)) return false;
  // O_NONBLOCK keeps a FIFO put in the file's place from blocking the open
  // (the check below turns it away); on a regular file it changes nothing.
  Fd in(::openat(FdOf(from), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (in.get() < 0) return false;
  struct stat st;
  if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode) || !SameObject(FromStat(st), expected)) {
    return false;
  }

  std::string temp;
  Fd out(CreateTempFile(FdOf(to), mode, temp));
  if (out.get() < 0) return false;
  TempEntry entry(FdOf(to), temp);

  const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
  if (!CopyContents(in.get(), out.get()) || ::futimens(out.get(), times) != 0) return false;
  // Replacing a file must not lose it to a crash between the rename and the
  // write-back of the new data.
  if (commit == Commit::kReplace && ::fsync(out.get()) != 0) return false;
  if (!out.Close()) return false;
  return entry.MoveTo(target, commit);
}

bool CopyLink(const Directory &from, const std::string &name, const Directory &to,
              const std::string &target, Commit commit) {
  if (!from.is_open() || !to.is_open() || !IsEntryName(name) || !IsEntryName(target)) return false;
  std::string contents;
  if (!ReadLink(FdOf(from), name, contents)) return false;
  // symlinkat() never replaces, so the no-replace case needs no temporary.
  if (commit == Commit::kNoReplace) {
    return ::symlinkat(contents.c_str(), FdOf(to), target.c_str()) == 0;
  }
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    std::string temp = TempName();
    if (::symlinkat(contents.c_str(), FdOf(to), temp.c_str()) != 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    TempEntry entry(FdOf(to), std::move(temp));
    return entry.MoveTo(target, commit);
  }
  return false;
}

DirectoryListing::DirectoryListing(const Directory &directory) {
  if (!directory.is_open()) return;
  // A descriptor of its own, so that reading the listing moves no offset
  // the directory's holder relies on.
  Fd fd(::openat(FdOf(directory), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return;
  DIR *dir = ::fdopendir(fd.get());
  if (dir == nullptr) return;
  fd.Release();
  handle_ = dir;
}

DirectoryListing::~DirectoryListing() {
  if (handle_ != nullptr) ::closedir(static_cast<DIR *>(handle_));
}

bool DirectoryListing::Next(const char *&name) {
  if (handle_ == nullptr) return false;
  for (;;) {
    const struct dirent *d = ::readdir(static_cast<DIR *>(handle_));
    if (d == nullptr) return false;
    const char *entry = d->d_name;
    if (entry[0] == '.' && (entry[1] == '\0' || (entry[1] == '.' && entry[2] == '\0'))) continue;
    name = entry;
    return true;
  }
}

void PrepareProcess() { ::signal(SIGXFSZ, SIG_IGN); }

}  // namespace treecopy::fs

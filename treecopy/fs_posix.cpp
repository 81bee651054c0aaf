// The file-system operations on Linux.
//
// A copy never writes into its target. It is written to a temporary file in
// the target's directory (so that the final rename stays on one file system)
// and renamed into place only once every byte, the permissions and the time
// are set and, when it replaces a file, flushed to the disk. A full disk, a
// file-size limit or a read error therefore leaves either the complete new
// file or the old state, never a truncated target.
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
#include <vector>

namespace treecopy::fs {
namespace {

constexpr int kTempAttempts = 16;
constexpr std::size_t kCopyBufferSize = 64 * 1024;

Status FromStat(const struct stat &st) {
  Status status;
  status.mode = static_cast<unsigned>(st.st_mode & 0777);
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
  // Closes now and says whether the close reported an error (a delayed
  // write error surfaces here on some file systems).
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// A name for a temporary entry in the directory of `target`. Starts with a
// dot and carries twelve random hex digits, so it neither shows in a plain
// listing nor meets an entry being copied.
std::string TempName(const std::string &target) {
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
  const std::size_t cut = target.rfind(kSeparator);
  std::string name = cut == std::string::npos ? std::string() : target.substr(0, cut + 1);
  name += ".treecopy-";
  for (unsigned char byte : random) {
    name += kHex[byte >> 4];
    name += kHex[byte & 0x0F];
  }
  return name;
}

int CreateTempFile(const std::string &target, std::string &temp) {
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    temp = TempName(target);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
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

// Gives the finished temporary entry its final name. With kNoReplace the
// move is atomic: either the name was free and now holds the copy, or the
// entry already there is untouched. File systems without RENAME_NOREPLACE
// get the same guarantee from link(), which never replaces.
bool MoveIntoPlace(const std::string &temp, const std::string &target, Commit commit) {
  if (commit == Commit::kReplace) return ::rename(temp.c_str(), target.c_str()) == 0;
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
  if (::link(temp.c_str(), target.c_str()) != 0) return false;
  ::unlink(temp.c_str());
  return true;
}

bool ReadLink(const std::string &path, std::string &contents) {
  std::size_t size = 256;
  for (;;) {
    contents.resize(size);
    const ssize_t n = ::readlink(path.c_str(), contents.data(), size);
    if (n < 0) return false;
    if (static_cast<std::size_t>(n) < size) {
      contents.resize(static_cast<std::size_t>(n));
      return true;
    }
    size *= 2;
  }
}

}  // namespace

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

unsigned DefaultFileMode() {
  // umask() can only be read by setting it; the program has one thread.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return static_cast<unsigned>(0666 & ~mask);
}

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

bool CopyRegularFile(const std::string &source, const std::string &target, unsigned mode,
                     Commit commit) {
  // O_NONBLOCK keeps a FIFO put in the source's place from blocking the open
  // (the fstat below turns it away); on a regular file it changes nothing.
  Fd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (in.get() < 0) return false;
  struct stat st;
  if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;

  std::string temp;
  Fd out(CreateTempFile(target, temp));
  if (out.get() < 0) return false;

  const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
  bool ok = CopyContents(in.get(), out.get()) && ::fchmod(out.get(), static_cast<mode_t>(mode)) == 0 &&
            ::futimens(out.get(), times) == 0;
  // Replacing a file must not lose it to a crash between the rename and the
  // write-back of the new data.
  if (ok && commit == Commit::kReplace) ok = ::fsync(out.get()) == 0;
  if (!out.Close()) ok = false;
  if (ok) ok = MoveIntoPlace(temp, target, commit);
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

bool CopyLink(const std::string &source, const std::string &target, Commit commit) {
  std::string contents;
  if (!ReadLink(source, contents)) return false;
  // symlink() never replaces, so the no-replace case needs no temporary.
  if (commit == Commit::kNoReplace) return ::symlink(contents.c_str(), target.c_str()) == 0;
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    const std::string temp = TempName(target);
    if (::symlink(contents.c_str(), temp.c_str()) != 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    if (::rename(temp.c_str(), target.c_str()) == 0) return true;
    ::unlink(temp.c_str());
    return false;
  }
  return false;
}

DirectoryListing::DirectoryListing(const std::string &path) : handle_(::opendir(path.c_str())) {}

DirectoryListing::~DirectoryListing() {
  if (handle_ != nullptr) ::closedir(static_cast<DIR *>(handle_));
}

bool DirectoryListing::Next(Entry &entry) {
  if (handle_ == nullptr) return false;
  DIR *dir = static_cast<DIR *>(handle_);
  for (;;) {
    const struct dirent *d = ::readdir(dir);
    if (d == nullptr) return false;
    const char *name = d->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    entry.name = name;
    if (d->d_type == DT_UNKNOWN) {
      struct stat st;
      entry.is_directory =
          ::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    } else {
      entry.is_directory = d->d_type == DT_DIR;
    }
    return true;
  }
}

void PrepareProcess() { ::signal(SIGXFSZ, SIG_IGN); }

}  // namespace treecopy::fs

// The device lock: flock() on a lock file named after the device path, in a
// directory that every local user can write to.
//
// The name is "kr460-" + the path with every byte outside [A-Za-z0-9._-]
// written as %XX + ".lock": reversible, so two paths never share a lock
// file, and free of '/'. Only a path whose escaped form does not fit in a
// file name (255 bytes) is shortened: its escaped head is kept and '~' plus
// the 128-bit FNV-1a hash of the whole path is appended. '~' never occurs in
// an escaped name, so shortened names cannot meet unshortened ones, and two
// long paths meet only on a 128-bit hash collision. Anyone may take any lock
// file anyway, so a collision would cost waiting, nothing more.
#include "platform/device_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

namespace kr460::platform {
namespace {

constexpr std::string_view kNamePrefix = "kr460-";
constexpr std::string_view kNameSuffix = ".lock";
constexpr std::size_t kNameMax = 255;
constexpr char kHex[] = "0123456789ABCDEF";

bool IsKept(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '.' || c == '_' || c == '-';
}

std::string Escape(std::string_view path) {
  std::string out;
  out.reserve(path.size() * 3);
  for (char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsKept(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// FNV-1a, 128-bit variant (offset basis and prime from the FNV reference).
std::string Fnv1a128Hex(std::string_view data) {
  unsigned __int128 h = (static_cast<unsigned __int128>(0x6C62272E07BB0142ull) << 64) |
                        0x62B821756295C58Dull;
  const unsigned __int128 prime = (static_cast<unsigned __int128>(1) << 88) | 0x13B;
  for (char ch : data) {
    h ^= static_cast<unsigned char>(ch);
    h *= prime;
  }
  std::string out(32, '0');
  for (int i = 31; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = kHex[static_cast<unsigned>(h & 15)];
    h >>= 4;
  }
  return out;
}

bool Usable(const char *dir) {
  return dir != nullptr && dir[0] == '/' && access(dir, W_OK | X_OK) == 0;
}

std::string LockDirectory() {
  if (Usable("/run/lock")) return "/run/lock";
  if (const char *run = std::getenv("XDG_RUNTIME_DIR"); Usable(run)) return run;
  return "/tmp";
}

}  // namespace

std::string DeviceLockFileName(const char *device_path) {
  std::string escaped = Escape(device_path);
  const std::size_t room = kNameMax - kNamePrefix.size() - kNameSuffix.size();
  if (escaped.size() > room) {
    std::size_t keep = room - 33;  // '~' and 32 hex digits
    // Do not cut a %XX in two.
    if (keep >= 1 && escaped[keep - 1] == '%') keep -= 1;
    else if (keep >= 2 && escaped[keep - 2] == '%') keep -= 2;
    escaped = escaped.substr(0, keep) + "~" + Fnv1a128Hex(device_path);
  }
  return std::string(kNamePrefix) + escaped + std::string(kNameSuffix);
}

std::string DeviceLockFilePath(const char *device_path) {
  return LockDirectory() + "/" + DeviceLockFileName(device_path);
}

bool OpenDeviceLock(DeviceLock *lock, const char *device_path) {
  lock->fd = -1;
  if (device_path == nullptr || device_path[0] == '\0') return false;
  const std::string file = DeviceLockFilePath(device_path);
  // Open an existing file without O_CREAT first: in a sticky directory
  // (fs.protected_regular) O_CREAT on another user's file is refused.
  // O_NONBLOCK keeps a FIFO planted under the name from blocking the open.
  const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    fd = open(file.c_str(), flags);
    if (fd >= 0 || errno != ENOENT) break;
    fd = open(file.c_str(), flags | O_CREAT | O_EXCL, 0666);
    // Every user shares the file: 0666 whatever the umask (fchmod instead
    // of clearing the process-wide umask, which other threads may rely on).
    if (fd >= 0) fchmod(fd, 0666);
    else if (errno != EEXIST) break;
  }
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return false;
  }
  lock->fd = fd;
  return true;
}

void AcquireDeviceLock(DeviceLock *lock) {
  lock->threads.lock();
  if (lock->fd < 0) return;
  while (flock(lock->fd, LOCK_EX) != 0 && errno == EINTR) {
  }
}

void ReleaseDeviceLock(DeviceLock *lock) {
  if (lock->fd >= 0) flock(lock->fd, LOCK_UN);
  lock->threads.unlock();
}

void CloseDeviceLock(DeviceLock *lock) {
  if (lock->fd >= 0) close(lock->fd);
  lock->fd = -1;
}

}  // namespace kr460::platform

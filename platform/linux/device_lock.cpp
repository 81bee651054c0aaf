#include "platform/device_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/unique_fd.h"

namespace kr460::platform {

bool OpenDeviceNodeLock(const char *node, DeviceLock *lock, std::string *why) {
  lock->fd = -1;
  // O_NONBLOCK: nothing is read through this descriptor, and a node that is
  // not what it should be must not block the open.
  UniqueFd fd(open(node, O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.ok()) {
    *why = std::string("cannot open the device node ") + node +
           " for its lock: " + std::strerror(errno);
    return false;
  }
  struct stat st;
  if (fstat(fd.get(), &st) != 0 || !S_ISCHR(st.st_mode)) {
    *why = std::string(node) + " is not a device node; its lock is refused";
    return false;
  }
  lock->fd = fd.release();
  return true;
}

bool OpenDeviceLockFile(int dir_fd, const std::string &dir, const std::string &name, uid_t owner,
                        DeviceLock *lock, std::string *why) {
  lock->fd = -1;
  const std::string file = dir + "/" + name;
  // flock() needs no write access: read-only, so that a file left by another
  // user of the token's owner account can still be shared.
  UniqueFd fd(openat(dir_fd, name.c_str(),
                     O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600));
  if (!fd.ok()) {
    const int err = errno;
    *why = err == ELOOP ? "the lock file " + file + " is a symbolic link; refused"
                        : "cannot open the lock file " + file + ": " + std::strerror(err);
    return false;
  }
  struct stat st;
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    *why = "the lock file " + file + " is not a regular file; refused";
    return false;
  }
  if (st.st_uid != owner && st.st_uid != geteuid()) {
    *why = "the lock file " + file + " belongs to uid " + std::to_string(st.st_uid) +
           ", not to the owner of its directory; refused";
    return false;
  }
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    *why = "the lock file " + file + " is open to group or others; refused (chmod 600 it)";
    return false;
  }
  lock->fd = fd.release();
  return true;
}

bool AcquireDeviceLock(DeviceLock *lock, uint32_t timeout_ms) {
  (void)timeout_ms;
  lock->threads.lock();
  if (lock->fd < 0) return true;
  while (flock(lock->fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  return true;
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

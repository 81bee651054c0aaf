#include "platform/checked_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/unique_fd.h"

namespace kr460::platform {
namespace {

// "" when `st` is owned by the caller or root and not writable by others.
std::string Untrusted(const struct stat &st, const std::string &what) {
  if (st.st_uid != geteuid() && st.st_uid != 0)
    return what + " belongs to uid " + std::to_string(st.st_uid) + ", not to you or root; refused";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return what + " is writable by group or others; refused";
  return {};
}

}  // namespace

CheckedFolder::~CheckedFolder() {
  if (fd_ >= 0) ::close(fd_);
}

bool CheckedFolder::is_open() const { return fd_ >= 0; }

bool CheckedFolder::Open(const std::string &path, std::string *why) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  path_ = path;
  const std::string named = std::string("the ") + folder_noun_ + " " + path;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.ok()) {
    *why = "cannot open " + named + ": " + std::strerror(errno);
    return false;
  }
  struct stat st;
  if (fstat(fd.get(), &st) != 0) {
    *why = "cannot examine " + named + ": " + std::strerror(errno);
    return false;
  }
  *why = Untrusted(st, named);
  if (!why->empty()) return false;
  fd_ = fd.release();
  return true;
}

namespace {

// The file `name` of the folder `dir`, opened without following a link and
// checked on its descriptor; not ok with a message otherwise.
UniqueFd OpenChecked(int dir, const std::string &folder, const char *noun, const char *name,
                     struct stat *st, std::string *why) {
  const std::string named = std::string("the ") + noun + " " + name + " in " + folder;
  if (dir < 0) {
    *why = "cannot read " + named + ": the folder is not open";
    return UniqueFd();
  }
  // O_NONBLOCK: a FIFO planted at the name does not hold the open up.
  UniqueFd fd(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.ok()) {
    const int e = errno;
    if (e == ENOENT)
      *why = std::string("the ") + noun + " " + name + " is missing from " + folder;
    else if (e == ELOOP)
      *why = named + " is a symbolic link; refused";
    else
      *why = "cannot open " + named + ": " + std::strerror(e);
    return UniqueFd();
  }
  if (fstat(fd.get(), st) != 0) {
    *why = "cannot examine " + named + ": " + std::strerror(errno);
    return UniqueFd();
  }
  if (!S_ISREG(st->st_mode)) {
    *why = named + " is not a regular file; refused";
    return UniqueFd();
  }
  *why = Untrusted(*st, named);
  if (!why->empty()) return UniqueFd();
  return fd;
}

}  // namespace

bool CheckedFolder::Check(const char *name, uint64_t *size, std::string *why) const {
  struct stat st;
  const UniqueFd fd = OpenChecked(fd_, path_, file_noun_, name, &st, why);
  if (!fd.ok()) return false;
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

int64_t CheckedFolder::Read(const char *name, uint8_t *buffer, std::size_t capacity,
                            std::string *why) const {
  struct stat st;
  const UniqueFd fd = OpenChecked(fd_, path_, file_noun_, name, &st, why);
  if (!fd.ok()) return -1;
  std::size_t used = 0;
  while (used < capacity) {
    const ssize_t n = ::read(fd.get(), buffer + used, capacity - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = std::string("cannot read the ") + file_noun_ + " " + name + " in " + path_ + ": " +
             std::strerror(errno);
      return -1;
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  return static_cast<int64_t>(used);
}

}  // namespace kr460::platform

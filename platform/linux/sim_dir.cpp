/*
 * Opens and checks a directory of sockets, then checks and names its entries through the same
 * descriptor. OpenSimDir must return kOpened first, as it fills in the descriptor, path and owner
 * the other functions use. The SimDir must stay open while a path built on its descriptor is in
 * use.
 */
#include "platform/linux/sim_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kr460::platform {
namespace {

// Trailing slashes go because "link/" would make open follow the link despite O_NOFOLLOW. An empty
// result means getcwd failed.
std::string AbsoluteDir(const std::string &dir) {
  std::string abs = dir;
  if (abs.empty() || abs[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) return {};
    abs = std::string(cwd) + "/" + abs;
  }
  while (abs.size() > 1 && abs.back() == '/') abs.pop_back();
  return abs;
}

std::string Uid(uid_t uid) { return "uid " + std::to_string(uid); }

}  // namespace

SimDirResult OpenSimDir(const std::string &path, SimDir *dir, std::string *why) {
  dir->path = AbsoluteDir(path);
  if (dir->path.empty()) {
    *why = "cannot make the sim directory " + path + " absolute";
    return SimDirResult::kRefused;
  }
  const std::string named = "the sim directory " + dir->path;
  dir->fd.reset(open(dir->path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir->fd.ok()) {
    // Saved before lstat can overwrite errno. A link may also give ENOTDIR, so the link test comes
    // first.
    const int err = errno;
    if (err == ENOENT) return SimDirResult::kMissing;
    struct stat lst;
    if (lstat(dir->path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode))
      *why = named + " is a symbolic link; refused (name the real directory)";
    else if (err == ENOTDIR)
      *why = named + " is not a directory; refused";
    else
      *why = "cannot open " + named + ": " + std::strerror(err);
    return SimDirResult::kRefused;
  }
  struct stat st;
  if (fstat(dir->fd.get(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *why = named + " is not a directory; refused";
    dir->fd.reset();
    return SimDirResult::kRefused;
  }
  if (st.st_uid != geteuid() && st.st_uid != 0) {
    *why = named + " belongs to " + Uid(st.st_uid) + ", not to you (" + Uid(geteuid()) +
           ") or root; refused";
    dir->fd.reset();
    return SimDirResult::kRefused;
  }
  // Mode 0755 passes; 0775 is refused, and so is 1777, since the sticky bit earns no exception.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    *why = named + " is writable by group or others; refused (chmod 700 it)";
    dir->fd.reset();
    return SimDirResult::kRefused;
  }
  dir->owner = st.st_uid;
  return SimDirResult::kOpened;
}

SimSocketResult CheckSimSocket(const SimDir &dir, const std::string &name, std::string *why) {
  struct stat st;
  if (fstatat(dir.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return SimSocketResult::kMissing;
  if (!S_ISSOCK(st.st_mode)) return SimSocketResult::kNotSocket;
  // In a root-owned directory, a socket of uid 1000 is refused even when the caller is uid 1000.
  if (st.st_uid != dir.owner) {
    *why = "the socket " + dir.path + "/" + name + " belongs to " + Uid(st.st_uid) +
           ", not to the sim directory's owner (" + Uid(dir.owner) + "); refused";
    return SimSocketResult::kRefused;
  }
  return SimSocketResult::kSocket;
}

std::string PathThroughSimDir(const SimDir &dir, const std::string &name) {
  // Tested once per process. With descriptor 7, "a.sock" becomes "/proc/self/fd/7/a.sock", which
  // stays short enough for a socket address however deep the directory lies.
  static const bool have_proc = access("/proc/self/fd", X_OK) == 0;
  if (!have_proc) return (dir.path == "/" ? "" : dir.path) + "/" + name;
  return "/proc/self/fd/" + std::to_string(dir.fd.get()) + "/" + name;
}

}  // namespace kr460::platform

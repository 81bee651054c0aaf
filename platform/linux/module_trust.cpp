/*
 * Decides whether a module file may be loaded, judging the owner and mode of the file and then of
 * the folder that holds it. The first check that fails ends the work and leaves its reason in
 * `why`, which is empty on success.
 */
#include "platform/module_trust.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

bool CheckModuleTrust(const std::string &path, std::string *why) {
  struct stat st;
  // lstat describes a symbolic link itself, so a link fails the regular-file test below.
  if (lstat(path.c_str(), &st) != 0) {
    *why = "cannot load " + path + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *why = "the module " + path + " is not a regular file; refused";
    return false;
  }
  *why = Untrusted(st, "the module " + path);
  if (!why->empty()) return false;
  // Whoever can write to the folder can replace the file, whatever the file's own mode.
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : path.substr(0, slash);
  if (stat(folder.c_str(), &st) != 0) {
    *why = "cannot load " + path + ": its folder " + folder + ": " + std::strerror(errno);
    return false;
  }
  *why = Untrusted(st, "the folder " + folder + " of the module " + path);
  return why->empty();
}

}  // namespace kr460::platform

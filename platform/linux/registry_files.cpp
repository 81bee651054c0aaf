/*
 * Writes, removes and reads small files addressed by directory and name, joined the same way each
 * time. Nothing is kept between calls, and failure shows in the return value.
 */
#include "platform/linux/registry_files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/linux/atomic_file.h"
#include "platform/small_file.h"

namespace kr460::platform {
namespace {

// A registration is a few keys; anything larger is not one.
constexpr std::size_t kRegistryFileLimit = 16 * 1024;

// An empty `dir` gives a bare name, relative to the working directory; "/" and "a" give "/a".
std::string Join(const std::string &dir, const std::string &name) {
  return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

}  // namespace

bool WriteRegistryFile(const std::string &dir, const std::string &name, const std::string &content,
                       std::string *error) {
  std::string why;
  // The empty test stops Join from placing the file in the working directory.
  if (dir.empty() || !MakeDirectories(dir, &why)) {
    *error = "cannot create the registry directory " + dir;
    return false;
  }
  return WriteFileAtomically(Join(dir, name), content, 0644, error);
}

bool RemoveRegistryFile(const std::string &dir, const std::string &name, bool *existed,
                        std::string *error) {
  std::string path = Join(dir, name);
  *existed = false;
  if (unlink(path.c_str()) == 0) {
    *existed = true;
    return true;
  }
  // ENOTDIR means a parent is not a directory, so the file cannot exist; its absence counts as
  // success.
  if (errno == ENOENT || errno == ENOTDIR) return true;
  *error = "cannot remove " + path + ": " + std::strerror(errno);
  return false;
}

bool ReadRegistryFile(const std::string &dir, const std::string &name, std::string *content) {
  const SmallFileRules rules{"the registration file", kRegistryFileLimit, false, false};
  std::string why;
  // `why` is dropped: a missing file and an unreadable one look alike to the caller.
  return ReadSmallFile(Join(dir, name), rules, content, &why) == SmallFileResult::kRead;
}

}  // namespace kr460::platform

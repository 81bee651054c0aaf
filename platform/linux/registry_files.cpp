/*
 * Keeps registrations as small files in a directory that the caller names. Writing creates the
 * directory when needed, fills a temporary file beside the target and renames it into place, so
 * that a reader opening the name finds the old content or the new, not a part. Reading returns
 * false for a missing and an unreadable file alike.
 */
#include "platform/registry_files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/small_file.h"

namespace kr460::platform {
namespace {

// A registration is a few keys; anything larger is not one.
constexpr std::size_t kRegistryFileLimit = 16 * 1024;

std::string Join(const std::string &dir, const std::string &name) {
  return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

bool MakeDirs(const std::string &dir) {
  std::string part;
  // For "/a/b" this makes "/a", then "/a/b"; the leading slash alone is skipped.
  for (size_t i = 0; i <= dir.size(); ++i) {
    if (i == dir.size() || (dir[i] == '/' && i > 0)) {
      part = dir.substr(0, i);
      if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
  }
  // mkdir gives EEXIST for a plain file too, so the result must still prove to be a directory.
  struct stat st {};
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool WriteAll(int fd, const std::string &content) {
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool WriteRegistryFile(const std::string &dir, const std::string &name, const std::string &content,
                       std::string *error) {
  if (dir.empty() || !MakeDirs(dir)) {
    *error = "cannot create the registry directory " + dir;
    return false;
  }
  std::string path = Join(dir, name);
  // A fresh temporary file of our own (never one that someone placed there).
  std::string tmp = path + ".XXXXXX";
  int fd = mkostemp(tmp.data(), O_CLOEXEC);
  // mkostemp creates the file with mode 0600; fchmod is not subject to the umask.
  if (fd >= 0 && fchmod(fd, 0644) != 0) {
    close(fd);
    unlink(tmp.c_str());
    fd = -1;
  }
  if (fd < 0) {
    *error = "cannot write " + tmp + ": " + std::strerror(errno);
    return false;
  }
  // The data is synced before the rename, so the final name does not reach the disk ahead of its
  // content.
  bool ok = WriteAll(fd, content) && fsync(fd) == 0;
  // close comes first in the expression so that it runs even after a failed write.
  ok = close(fd) == 0 && ok;
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

bool RemoveRegistryFile(const std::string &dir, const std::string &name, bool *existed,
                        std::string *error) {
  std::string path = Join(dir, name);
  *existed = false;
  if (unlink(path.c_str()) == 0) {
    *existed = true;
    return true;
  }
  // An absent file or directory counts as removed, with `existed` left false.
  if (errno == ENOENT || errno == ENOTDIR) return true;
  *error = "cannot remove " + path + ": " + std::strerror(errno);
  return false;
}

bool ReadRegistryFile(const std::string &dir, const std::string &name, std::string *content) {
  const SmallFileRules rules{"the registration file", kRegistryFileLimit, false, false};
  std::string why;
  return ReadSmallFile(Join(dir, name), rules, content, &why) == SmallFileResult::kRead;
}

}  // namespace kr460::platform

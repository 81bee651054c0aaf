/*
 * Opens the file once and judges the open descriptor, so the file that passes the rules is the
 * file that is read, even if the name is changed meanwhile. The path is looked up again only to
 * ask about a symbolic link. The checks run from kind to owner, mode and size, and reading starts
 * only after they pass.
 */
#include "platform/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/module_trust.h"
#include "platform/linux/unique_fd.h"

namespace kr460::platform {
namespace {

// The null device is character device 1:3 on Linux.
bool IsNullDevice(const struct stat &st) {
  return S_ISCHR(st.st_mode) && major(st.st_rdev) == 1 && minor(st.st_rdev) == 3;
}

}  // namespace

// A link whose target is gone also gives ENOENT, hence kMissing. After a failure during the read,
// *content keeps the bytes that had arrived, so a caller with a secret wipes it on failure too.
SmallFileResult ReadSmallFile(const std::string &path, const SmallFileRules &rules,
                              std::string *content, std::string *why) {
  content->clear();
  const std::string named = std::string(rules.what) + " " + path;
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.ok()) {
    // Building the message may change errno, which the result below still depends on.
    const int err = errno;
    *why = "cannot open " + named + ": " + std::strerror(err);
    return err == ENOENT ? SmallFileResult::kMissing : SmallFileResult::kFailed;
  }
  struct stat st;
  if (fstat(fd.get(), &st) != 0) {
    *why = "cannot read " + named + ": " + std::strerror(errno);
    return SmallFileResult::kFailed;
  }
  // Comes before the regular-file test, which would refuse the device; *content is still empty.
  if (rules.null_device_is_empty && IsNullDevice(st)) return SmallFileResult::kRead;
  if (!S_ISREG(st.st_mode)) {
    *why = named + " is not a regular file; refused";
    return SmallFileResult::kFailed;
  }
  if (rules.owner_trusted) {
    if (std::string cause = UntrustedBecause(st); !cause.empty()) {
      struct stat link;
      const bool linked = lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
      *why = named + (linked ? " (the file its link names)" : "") + cause;
      return SmallFileResult::kFailed;
    }
    // fstat saw the link's target, so the link's own owner takes an lstat. A link of uid 1000
    // passes for caller 1000, but not under root_owned.
    struct stat link;
    const bool linked = lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
    if (linked && link.st_uid != 0 && (rules.root_owned || link.st_uid != geteuid())) {
      *why = named + " is a symbolic link that belongs to uid " + std::to_string(link.st_uid) +
             (rules.root_owned ? ", not to root; refused" : ", not to you or root; refused");
      return SmallFileResult::kFailed;
    }
    if (rules.root_owned && st.st_uid != 0) {
      *why = named + (linked ? " (the file its link names)" : "") + " belongs to uid " +
             std::to_string(st.st_uid) + ", not to root; refused";
      return SmallFileResult::kFailed;
    }
  }
  // Mode 0640 leaves 040 under this mask and is refused; 0600 leaves 0.
  if (rules.private_only && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    *why = named + " is open to group or others; refused (chmod 600 it)";
    return SmallFileResult::kFailed;
  }
  if (static_cast<unsigned long long>(st.st_size) > rules.limit) {
    *why = named + " is larger than " + std::to_string(rules.limit) + " bytes; refused";
    return SmallFileResult::kFailed;
  }
  // One byte of room beyond the limit shows a file that grew since fstat.
  content->resize(rules.limit + 1);
  std::size_t used = 0;
  while (used < content->size()) {
    const ssize_t n = read(fd.get(), content->data() + used, content->size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = "cannot read " + named + ": " + std::strerror(errno);
      return SmallFileResult::kFailed;
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  // With a limit of 256 the buffer holds 257 bytes: 256 read is a whole file, 257 is too many.
  if (used > rules.limit) {
    *why = named + " is larger than " + std::to_string(rules.limit) + " bytes; refused";
    return SmallFileResult::kFailed;
  }
  content->resize(used);
  return SmallFileResult::kRead;
}

}  // namespace kr460::platform

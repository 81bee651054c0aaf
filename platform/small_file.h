// Reading the small files that hold settings, class registrations and PINs.
//
// Such a file is opened without following it into a blocking FIFO or device
// (O_NONBLOCK), checked on the open descriptor and read only when it is a
// regular file no larger than the limit: a configuration that names
// /dev/zero or a FIFO fails at once instead of filling memory or hanging.
#pragma once
#include <cstddef>
#include <string>

namespace kr460::platform {

struct SmallFileRules {
  const char *what;                   // for messages: "the configuration file"
  std::size_t limit;                  // the largest size accepted, in bytes
  bool private_only = false;          // refused when group or others have any access
  bool null_device_is_empty = false;  // the null device reads as an empty file
  // (Linux) Refused unless the file, and a symbolic link that names it, is owned by
  // the caller or root and not writable by group or others: what it says is
  // taken as the caller's own word.
  bool owner_trusted = false;
  // (Linux) With owner_trusted: the owner (of the file and of a link that
  // names it) must be root, whoever the caller is.
  bool root_owned = false;
};

enum class SmallFileResult { kRead, kMissing, kFailed };

// Reads `path` whole into *content. kMissing when it does not exist; kFailed
// with a message naming the file in *why when it cannot be opened or read or
// breaks the rules. The content is never part of a message. For a secret,
// *content gets its room before the first byte arrives (no reallocation
// leaves a copy behind); the caller wipes it.
SmallFileResult ReadSmallFile(const std::string &path, const SmallFileRules &rules,
                              std::string *content, std::string *why);

}  // namespace kr460::platform

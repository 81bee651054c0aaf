// A folder whose files are loaded onto tokens (the issuing files, the
// triple-DES key file among them), checked once and held open: every file is
// then opened inside the folder that was checked, never by its path again, so
// a folder renamed or replaced after the check is not where files come from.
//
// On Linux the folder and each file are checked on their open descriptors
// (the file opened with openat on the folder's descriptor, never through a
// symbolic link): owned by the caller's effective user or by root and not
// writable by group or others; a file must be a regular file. On Windows the
// folder is read by its path, with no rule on its owner or its rights.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace kr460::platform {

class CheckedFolder {
 public:
  // `folder_noun` and `file_noun` name the two in messages ("issuing
  // folder", "issuing file").
  CheckedFolder(const char *folder_noun, const char *file_noun)
      : folder_noun_(folder_noun), file_noun_(file_noun) {}
  ~CheckedFolder();
  CheckedFolder(const CheckedFolder &) = delete;
  CheckedFolder &operator=(const CheckedFolder &) = delete;

  // Opens and checks the folder at `path` (UTF-8). False with a message
  // naming the folder and the rule it breaks.
  bool Open(const std::string &path, std::string *why);
  bool is_open() const;
  const std::string &path() const { return path_; }

  // Checks the file `name` of the open folder: its size in *size. False
  // with a message naming the file and the rule it breaks.
  bool Check(const char *name, uint64_t *size, std::string *why) const;

  // Checks the file as Check does and reads up to `capacity` bytes of it
  // into `buffer`. The number of bytes read (0 for an empty file), or -1
  // with a message. Safe to call from several threads at once.
  int64_t Read(const char *name, uint8_t *buffer, std::size_t capacity, std::string *why) const;

 private:
  const char *folder_noun_;
  const char *file_noun_;
  std::string path_;
  int fd_ = -1;  // Linux: the folder's descriptor; Windows: 0 once open
};

}  // namespace kr460::platform

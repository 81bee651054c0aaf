// The file-system operations treecopy is built on. Everything above this
// header is plain string handling; a second platform needs only a second
// implementation of these functions.
#pragma once
#include <string>

namespace treecopy::fs {

// The path separator.
inline constexpr char kSeparator = '/';

enum class Kind { kMissing, kDirectory, kRegular, kLink, kSpecial };

struct Status {
  Kind kind = Kind::kMissing;
  unsigned mode = 0;  // permission bits (rwx for owner, group, others)
};

// What a path names, a final symbolic link itself rather than its target.
// A path that cannot be examined is reported missing.
Status LookUp(const std::string &path);

// What a path names after following symbolic links.
Status LookUpFollowing(const std::string &path);

// Creates one directory level with the default permissions.
bool MakeDirectory(const std::string &path);

// The permissions a newly created plain file gets: 0666 less the umask.
unsigned DefaultFileMode();

// The canonical absolute form of an existing path. False when the path does
// not exist (*missing set) or cannot be resolved for another reason.
bool Resolve(const std::string &path, std::string &canonical, bool &missing);

// How a finished copy takes its target's name.
enum class Commit {
  kReplace,    // an existing file of that name is replaced
  kNoReplace,  // an existing entry of that name stays and the copy is dropped
};

// Copies a regular file's contents to a temporary file beside the target,
// gives it the permission bits `mode` and the source's modification time, and
// only then moves it to the target name. On any failure the temporary file is
// removed and the target is as it was. False on failure.
bool CopyRegularFile(const std::string &source, const std::string &target, unsigned mode,
                     Commit commit);

// Creates at the target a symbolic link with the same contents as the link at
// the source. False on failure; the target is then as it was.
bool CopyLink(const std::string &source, const std::string &target, Commit commit);

// The entries of one directory, "." and ".." left out, in the order the
// file system yields them.
class DirectoryListing {
 public:
  struct Entry {
    const char *name;   // valid until the next call of Next
    bool is_directory;  // a real directory; a link to one is not
  };

  explicit DirectoryListing(const std::string &path);
  ~DirectoryListing();
  DirectoryListing(const DirectoryListing &) = delete;
  DirectoryListing &operator=(const DirectoryListing &) = delete;

  bool is_open() const { return handle_ != nullptr; }
  // False at the end of the listing or on a read error.
  bool Next(Entry &entry);

 private:
  void *handle_ = nullptr;
};

// Sets up the process so that a write beyond a file-size limit fails with an
// error instead of ending the program (the copy is then cleaned up).
void PrepareProcess();

}  // namespace treecopy::fs

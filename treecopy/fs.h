// The file-system operations treecopy is built on. Everything above this
// header is plain string handling; a second platform needs only a second
// implementation of these functions.
//
// Paths are used only for what the user named: the source, the destination
// and its levels. Below them every step goes from an open directory to one
// of its entries by name, a link is never followed, and what is opened is
// checked to be what was looked at. An entry swapped for a link, or for
// something else, while the copy runs therefore cannot lead the copy out of
// either tree.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace treecopy::fs {

// The path separator treecopy joins with, and every character that ends a
// path component (Windows takes the slash as well).
#ifdef _WIN32
inline constexpr char kSeparator = '\\';
inline constexpr std::string_view kSeparators = "\\/";
#else
inline constexpr char kSeparator = '/';
inline constexpr std::string_view kSeparators = "/";
#endif

inline constexpr bool IsSeparator(char c) { return kSeparators.find(c) != std::string_view::npos; }

// The length of a path in the platform's own measure, which its path limit
// counts: bytes on Linux, UTF-16 code units on Windows (where a path that is
// no valid UTF-8 counts as too long).
std::size_t PathLength(const std::string &path);

// How many leading characters of `path` name the root it starts from, which
// exists whenever anything below it does and is never created: none on
// Linux; on Windows the drive ("C:\"), the share ("\\server\share\") or the
// drive or share behind a device prefix ("\\?\C:\") that the path begins
// with.
std::size_t RootLength(const std::string &path);

enum class Kind { kMissing, kDirectory, kRegular, kLink, kSpecial };

struct Status {
  Kind kind = Kind::kMissing;
  // Permission bits (rwx for owner, group, others). On Windows they only
  // show the read-only attribute: 0444 (0555 for a directory) when it is
  // set, 0666 (0777) otherwise.
  unsigned mode = 0;
  // Which object this is: equal for the same object, different otherwise.
  std::uint64_t volume = 0;
  std::uint64_t object = 0;
};

inline bool SameObject(const Status &a, const Status &b) {
  return a.kind == b.kind && a.volume == b.volume && a.object == b.object;
}

// What a path names, a final symbolic link itself rather than its target
// (unless the path ends in a separator). A path that cannot be examined is
// reported missing.
Status LookUp(const std::string &path);

// What a path names after following symbolic links.
Status LookUpFollowing(const std::string &path);

// Creates one directory level with the default permissions.
bool MakeDirectory(const std::string &path);

// The canonical absolute form of an existing path. False when the path does
// not exist (*missing set) or cannot be resolved for another reason.
bool Resolve(const std::string &path, std::string &canonical, bool &missing);

// How a directory named by a path is opened.
enum class LastLink {
  kFollowed,     // a final link is followed
  kNotFollowed,  // a final link is not opened, unless the path ends in a separator
};

// An open directory: the starting point of every step below it.
class Directory {
 public:
  Directory() = default;
  ~Directory();
  Directory(Directory &&other) noexcept;
  Directory &operator=(Directory &&other) noexcept;
  Directory(const Directory &) = delete;
  Directory &operator=(const Directory &) = delete;

  // Opens the directory `path` names. Links before its last component are
  // followed as written. Closed when it names no directory.
  static Directory Open(const std::string &path, LastLink last);

  bool is_open() const { return handle_ != kClosed; }

  // What this directory is.
  Status Self() const;
  // What the entry `name` is, a link itself rather than its target.
  Status LookUp(const std::string &name) const;
  // Opens the entry `name` as a directory, never through a link: closed when
  // the entry is a link or anything but a directory.
  Directory OpenChild(const std::string &name) const;

  // Creates the directory `name` to hold a copy of a directory whose
  // permission bits are `mode`: it gets `mode` less the umask, the owner's
  // read, write and search permission added until SealMode (so that the copy
  // can fill it).
  bool MakeChild(const std::string &name, unsigned mode) const;
  // Takes back from this directory the owner permissions MakeChild added
  // that `mode` lacks.
  bool SealMode(unsigned mode) const;

  // The platform's handle, for the rest of this layer.
  std::intptr_t native() const { return handle_; }

 private:
  static constexpr std::intptr_t kClosed = -1;
  explicit Directory(std::intptr_t handle) : handle_(handle) {}

  std::intptr_t handle_ = kClosed;
};

// How a finished copy takes its target's name.
enum class Commit {
  kReplace,    // an existing file of that name is replaced
  kNoReplace,  // an existing entry of that name stays and the copy is dropped
};

// Copies the regular file `name` of `from`, looked up as `expected`, to the
// entry `target` of `to`. The file is opened without following a link and
// copied only if it is the object `expected` describes. Its contents go to a
// temporary file beside the target, created with the permission bits `mode`
// less the umask and given the source's modification time, which only then
// takes the target's name. On any failure the temporary file is removed and
// the target is as it was. False on failure.
bool CopyRegularFile(const Directory &from, const std::string &name, const Status &expected,
                     const Directory &to, const std::string &target, unsigned mode, Commit commit);

// Creates at the entry `target` of `to` a symbolic link with the same
// contents as the link `name` of `from`. False on failure (also when `name`
// is no longer a link); the target is then as it was.
bool CopyLink(const Directory &from, const std::string &name, const Directory &to,
              const std::string &target, Commit commit);

// The names in one directory, "." and ".." left out, in the order the file
// system yields them.
class DirectoryListing {
 public:
  explicit DirectoryListing(const Directory &directory);
  ~DirectoryListing();
  DirectoryListing(const DirectoryListing &) = delete;
  DirectoryListing &operator=(const DirectoryListing &) = delete;

  bool is_open() const { return handle_ != nullptr; }
  // False at the end of the listing or on a read error. `name` is valid
  // until the next call.
  bool Next(const char *&name);

 private:
  void *handle_ = nullptr;
};

// Sets up the process so that a write beyond a file-size limit fails with an
// error instead of ending the program (the copy is then cleaned up).
void PrepareProcess();

}  // namespace treecopy::fs

// CopyOneFile: one file, one target, silently.
//
// A copy keeps the source's permission bits less the umask, like cp without
// -p: a read-only source (no owner write permission) gives a read-only copy,
// and a file only its owner may read stays so. An existing read-only target
// is never replaced, so no later copy can widen who may read it.
#include <string>

#include "treecopy/fs.h"
#include "treecopy/tree_copy.h"

namespace treecopy {
namespace {

constexpr unsigned kOwnerWrite = 0200;

// A path cut into the directory that holds its last component (with its
// separator, so that a root such as "C:\" stays the root), and that
// component (empty when the path ends in a separator).
struct Parts {
  std::string directory;
  std::string name;
};

Parts Split(const std::string &path) {
  const std::size_t cut = path.find_last_of(fs::kSeparators);
  if (cut == std::string::npos) return {std::string(1, '.'), path};
  return {path.substr(0, cut + 1), path.substr(cut + 1)};
}

}  // namespace

void CopyOneFile(const fs::Directory &from, const std::string &name, const fs::Status &status,
                 const fs::Directory &to, const std::string &target, bool fail_if_exists) {
  if (status.kind != fs::Kind::kRegular && status.kind != fs::Kind::kLink) return;

  // Checked up front so that a file already present costs no copy; the
  // final move repeats the check atomically.
  const fs::Status there = to.LookUp(target);
  if (there.kind != fs::Kind::kMissing) {
    if (fail_if_exists) return;
    if (there.kind == fs::Kind::kRegular && (there.mode & kOwnerWrite) == 0) return;
  }

  const fs::Commit commit = fail_if_exists ? fs::Commit::kNoReplace : fs::Commit::kReplace;
  if (status.kind == fs::Kind::kLink) {
    fs::CopyLink(from, name, to, target, commit);
    return;
  }
  fs::CopyRegularFile(from, name, status, to, target, status.mode, commit);
}

void CopyOneFile(const std::string &source, const std::string &target, bool fail_if_exists) {
  if (fs::PathLength(target) >= kPathLimit) return;
  const Parts in = Split(source);
  const Parts out = Split(target);
  // The two directories are the ones the caller named; from them on no link
  // is followed.
  const fs::Directory from = fs::Directory::Open(in.directory, fs::LastLink::kFollowed);
  const fs::Directory to = fs::Directory::Open(out.directory, fs::LastLink::kFollowed);
  if (!from.is_open() || !to.is_open()) return;
  CopyOneFile(from, in.name, from.LookUp(in.name), to, out.name, fail_if_exists);
}

}  // namespace treecopy

// CopyOneFile: one file, one target, silently.
//
// "Read-only" is the lack of the owner's write permission. A read-only copy
// would be awkward to update or remove, so it gets the default permissions
// of a new file instead, the exec bits going with the rest; every other copy
// keeps the source's permission bits. An existing read-only target is never
// replaced, as the platform copy of the original program refused to.
#include <string>

#include "treecopy/fs.h"
#include "treecopy/tree_copy.h"

namespace treecopy {
namespace {

constexpr unsigned kOwnerWrite = 0200;

}  // namespace

void CopyOneFile(const std::string &source, const std::string &target, bool fail_if_exists) {
  if (target.size() >= kPathLimit) return;

  const fs::Status from = fs::LookUp(source);
  if (from.kind != fs::Kind::kRegular && from.kind != fs::Kind::kLink) return;

  // Checked up front so that a file already present costs no copy; the
  // final move repeats the check atomically.
  const fs::Status to = fs::LookUp(target);
  if (to.kind != fs::Kind::kMissing) {
    if (fail_if_exists) return;
    if (to.kind == fs::Kind::kRegular && (to.mode & kOwnerWrite) == 0) return;
  }

  const fs::Commit commit = fail_if_exists ? fs::Commit::kNoReplace : fs::Commit::kReplace;
  if (from.kind == fs::Kind::kLink) {
    fs::CopyLink(source, target, commit);
    return;
  }
  const unsigned mode = (from.mode & kOwnerWrite) != 0 ? from.mode : fs::DefaultFileMode();
  fs::CopyRegularFile(source, target, mode, commit);
}

}  // namespace treecopy

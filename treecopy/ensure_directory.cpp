// EnsureDirectory: makes a directory path exist, level by level from the left.
//
// For a/b/c the prefixes tried are "a/", "a/b/" and last "a/b/c"; each that
// is missing is created. A prefix that exists but is no directory ends the
// attempt. Links are followed here: a link to a directory is a directory.
#include <string>

#include "treecopy/fs.h"
#include "treecopy/tree_copy.h"

namespace treecopy {

bool EnsureDirectory(const std::string &path) {
  if (path.size() >= kPathLimit) return false;

  std::string buffer = path;
  // One trailing separator goes; the root keeps its own.
  if (buffer.size() > 1 && buffer.back() == fs::kSeparator) buffer.pop_back();

  const fs::Kind whole = fs::LookUpFollowing(buffer).kind;
  if (whole == fs::Kind::kDirectory) return true;
  if (whole != fs::Kind::kMissing) return false;

  std::size_t taken = 0;
  for (;;) {
    const std::size_t separator = buffer.find(fs::kSeparator, taken);
    const bool last = separator == std::string::npos;
    taken = last ? buffer.size() : separator + 1;
    const std::string prefix = buffer.substr(0, taken);
    const fs::Kind kind = fs::LookUpFollowing(prefix).kind;
    if (kind == fs::Kind::kMissing) {
      if (!fs::MakeDirectory(prefix)) return false;
    } else if (kind != fs::Kind::kDirectory) {
      return false;
    }
    if (last) return true;
  }
}

}  // namespace treecopy

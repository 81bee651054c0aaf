// EnsureDirectory: makes a directory path exist, level by level from the left.
//
// For a/b/c the prefixes tried are "a/", "a/b/" and last "a/b/c"; each that
// is missing is created. A prefix that exists but is no directory ends the
// attempt. Links are followed here: a link to a directory is a directory.
#include <algorithm>
#include <string>

#include "treecopy/fs.h"
#include "treecopy/tree_copy.h"

namespace treecopy {

bool EnsureDirectory(const std::string &path) {
  if (fs::PathLength(path) >= kPathLimit) return false;

  std::string buffer = path;
  // One trailing separator goes; the root keeps its own.
  const std::size_t root = std::max<std::size_t>(1, fs::RootLength(buffer));
  if (buffer.size() > root && fs::IsSeparator(buffer.back())) buffer.pop_back();

  const fs::Kind whole = fs::LookUpFollowing(buffer).kind;
  if (whole == fs::Kind::kDirectory) return true;
  if (whole != fs::Kind::kMissing) return false;

  // A root is never tried: a share's "\\server\" is no directory of its own.
  std::size_t taken = fs::RootLength(buffer);
  for (;;) {
    const std::size_t separator = buffer.find_first_of(fs::kSeparators, taken);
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

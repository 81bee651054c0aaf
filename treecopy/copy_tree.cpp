// CopyTree: a file, or the contents of a directory tree, into a destination.
//
// The destination is created before the source's kind matters. A directory
// is walked depth-first: each subdirectory is copied completely when its
// entry is met. Links to directories are not descended into (they are copied
// as links), so the walk cannot loop.
//
// A destination inside the source directory would be met by the walk and
// copied into again, one level deeper each time. Such a pair is refused
// before anything is created: both paths are resolved (the destination as
// far as it exists, its missing rest appended as text) and compared.
#include <string>
#include <vector>

#include "treecopy/fs.h"
#include "treecopy/tree_copy.h"

namespace treecopy {
namespace {

constexpr char kSeparator = fs::kSeparator;

std::string LastComponent(const std::string &path) {
  const std::size_t cut = path.rfind(kSeparator);
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

void DropLastComponent(std::string &canonical) {
  const std::size_t cut = canonical.rfind(kSeparator);
  canonical.erase(cut == 0 ? 1 : cut);
}

// The absolute form `destination` will have once created: the longest part
// that exists is resolved, and the missing components are appended, "." and
// ".." applied as text (a directory still to be created is no link).
bool ResolveDestination(std::string destination, std::string &canonical) {
  std::vector<std::string> missing_components;
  for (;;) {
    bool missing = false;
    if (fs::Resolve(destination.empty() ? "." : destination, canonical, missing)) break;
    if (!missing) return false;
    while (!destination.empty() && destination.back() == kSeparator) destination.pop_back();
    if (destination.empty()) return false;
    const std::size_t cut = destination.rfind(kSeparator);
    const std::size_t keep = cut == std::string::npos ? 0 : cut + 1;
    missing_components.push_back(destination.substr(keep));
    destination.erase(keep);
  }
  for (auto it = missing_components.rbegin(); it != missing_components.rend(); ++it) {
    if (*it == ".") continue;
    if (*it == "..") {
      DropLastComponent(canonical);
      continue;
    }
    if (canonical.back() != kSeparator) canonical += kSeparator;
    canonical += *it;
  }
  return true;
}

// True when `destination` is the directory `source` or lies beneath it. A
// pair that cannot be resolved is let through: the path limit still ends
// any repetition.
bool DestinationInsideSource(const std::string &source, const std::string &destination) {
  std::string from;
  std::string to;
  bool missing = false;
  if (!fs::Resolve(source, from, missing) || !ResolveDestination(destination, to)) return false;
  if (to.compare(0, from.size(), from) != 0) return false;
  return to.size() == from.size() || from.back() == kSeparator || to[from.size()] == kSeparator;
}

bool CopyLevel(const std::string &source, bool is_directory, const std::string &destination) {
  if (!EnsureDirectory(destination)) return false;

  if (!is_directory) {
    std::string target = destination;
    if (target.empty() || target.back() != kSeparator) target += kSeparator;
    target += LastComponent(source);
    CopyOneFile(source, target, false);
    return true;
  }

  fs::DirectoryListing listing(source);
  fs::DirectoryListing::Entry entry{};
  while (listing.Next(entry)) {
    const std::string child_source = source + kSeparator + entry.name;
    const std::string child_destination = destination + kSeparator + entry.name;
    if (entry.is_directory) {
      CopyLevel(child_source, true, child_destination);
    } else {
      CopyOneFile(child_source, child_destination, true);
    }
  }
  return true;
}

}  // namespace

bool CopyTree(const std::string &source, const std::string &destination) {
  const fs::Kind kind = fs::LookUp(source).kind;
  if (kind == fs::Kind::kMissing) return false;
  const bool is_directory = kind == fs::Kind::kDirectory;
  if (is_directory && DestinationInsideSource(source, destination)) return false;
  return CopyLevel(source, is_directory, destination);
}

}  // namespace treecopy

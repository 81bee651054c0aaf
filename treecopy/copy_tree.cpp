// CopyTree: a file, or the contents of a directory tree, into a destination.
//
// The destination is created before the source's kind matters. A directory
// is walked depth-first: each subdirectory is copied completely when its
// entry is met. The walk holds both trees by open directories and takes
// every step below them by one entry name, never through a link (fs.h).
// Links in the source are copied as links; a link in the destination where
// the source has a directory is left as it is and that subtree skipped; an
// entry that changes kind between being looked at and being opened is
// skipped. So the walk cannot loop, cannot be led out of the source and
// cannot write outside the destination, whatever changes under it.
//
// A directory the walk creates gets the source directory's permission bits
// less the umask; its owner may fill it until its contents are copied.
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
  const std::size_t cut = path.find_last_of(fs::kSeparators);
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
    while (!destination.empty() && fs::IsSeparator(destination.back())) destination.pop_back();
    if (destination.empty()) return false;
    const std::size_t cut = destination.find_last_of(fs::kSeparators);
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

void CopyContents(const fs::Directory &source, const fs::Directory &destination,
                  const std::string &destination_path);

// Copies the contents of the subdirectory `name` of `source`, looked up as
// `status`, into the entry of that name in `destination`, created if missing.
void CopySubdirectory(const fs::Directory &source, const std::string &name,
                      const fs::Status &status, const fs::Directory &destination,
                      const std::string &target_path) {
  const fs::Directory from = source.OpenChild(name);
  if (!fs::SameObject(from.Self(), status)) return;  // no longer the directory looked at

  const fs::Status there = destination.LookUp(name);
  const bool created = there.kind == fs::Kind::kMissing;
  if (created) {
    if (!destination.MakeChild(name, status.mode)) return;
  } else if (there.kind != fs::Kind::kDirectory) {
    return;  // a file, or a link: never followed
  }
  const fs::Directory to = destination.OpenChild(name);
  if (!to.is_open() || (!created && !fs::SameObject(to.Self(), there))) return;

  CopyContents(from, to, target_path);
  if (created) to.SealMode(status.mode);
}

void CopyContents(const fs::Directory &source, const fs::Directory &destination,
                  const std::string &destination_path) {
  fs::DirectoryListing listing(source);
  const char *entry = nullptr;
  while (listing.Next(entry)) {
    const std::string name = entry;
    const std::string target_path = destination_path + kSeparator + name;
    if (fs::PathLength(target_path) >= kPathLimit) continue;
    const fs::Status status = source.LookUp(name);
    if (status.kind == fs::Kind::kDirectory) {
      CopySubdirectory(source, name, status, destination, target_path);
    } else {
      CopyOneFile(source, name, status, destination, name, true);
    }
  }
}

}  // namespace

bool CopyTree(const std::string &source, const std::string &destination) {
  const fs::Status status = fs::LookUp(source);
  if (status.kind == fs::Kind::kMissing) return false;
  const bool is_directory = status.kind == fs::Kind::kDirectory;
  if (is_directory && DestinationInsideSource(source, destination)) return false;
  if (!EnsureDirectory(destination)) return false;

  if (!is_directory) {
    std::string target = destination;
    if (target.empty() || !fs::IsSeparator(target.back())) target += kSeparator;
    target += LastComponent(source);
    CopyOneFile(source, target, false);
    return true;
  }

  // The two paths the user named are taken as written, a final link to the
  // source included only when written with a trailing separator.
  const fs::Directory from = fs::Directory::Open(source, fs::LastLink::kNotFollowed);
  if (!fs::SameObject(from.Self(), status)) return true;
  const fs::Directory to = fs::Directory::Open(destination, fs::LastLink::kFollowed);
  if (to.is_open()) CopyContents(from, to, destination);
  return true;
}

}  // namespace treecopy

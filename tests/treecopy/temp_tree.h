// A private directory tree for one test: builds files, directories, links
// and special files in it and describes what is there.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace treecopy::testing {

class TempTree {
 public:
  const std::string &root() const { return root_; }
  // The absolute path of `relative` inside the tree.
  std::string operator/(const std::string &relative) const { return root_ + "/" + relative; }

  void Directory(const std::string &relative) const;  // with the missing parents
  void File(const std::string &relative, const std::string &contents, mode_t mode = 0644) const;
  void Link(const std::string &relative, const std::string &contents) const;
  void Fifo(const std::string &relative) const;
  void Socket(const std::string &relative) const;

  std::string Read(const std::string &relative) const;
  mode_t Mode(const std::string &relative) const;  // permission and special bits
  bool Exists(const std::string &relative) const;  // links not followed

  // Every entry below `relative`, sorted, links not followed: "name/" for a
  // directory, "name -> contents" for a link, "name (special)" for anything
  // but a file, "name" for a file. Hidden entries are listed too.
  std::vector<std::string> Listing(const std::string &relative) const;

 private:
  kr460::testsupport::TempDir dir_{"treecopy-test"};
  std::string root_ = dir_.path().string();
};

// The Linux form of the shared cases (shared_tree.h): permission bits, and
// modification times in seconds.
struct PosixTreeForm {
  using Tree = TempTree;
  using Marks = mode_t;
  static constexpr Marks kPlain = 0644;
  static constexpr Marks kMarked = 0640;
  static constexpr Marks kOtherMarked = 0600;
  static constexpr unsigned long long kPastTime = 1234567890;  // 2009
  static std::string Native(const std::string &relative) { return relative; }
  static Marks MarksOf(const Tree &tree, const std::string &relative) {
    return tree.Mode(relative);
  }
  static void SetTime(const Tree &tree, const std::string &relative, unsigned long long time);
  static unsigned long long TimeOf(const Tree &tree, const std::string &relative);
};

// Sets the umask for one test and puts the old one back.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask);
  ~ScopedUmask();
  ScopedUmask(const ScopedUmask &) = delete;
  ScopedUmask &operator=(const ScopedUmask &) = delete;

 private:
  mode_t old_;
};

}  // namespace treecopy::testing

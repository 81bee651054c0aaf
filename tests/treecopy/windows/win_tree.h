// A private folder tree for one Windows test, under the build tree (drive Z:
// under Wine): builds files and folders in it, at any path length, and
// describes what is there. Paths are UTF-8, as treecopy takes them.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "tests/windows/win_support.h"

namespace treecopy::testing {

std::wstring Wide(const std::string &text);
std::string Narrow(const std::wstring &text);

class WinTree {
 public:
  WinTree();
  ~WinTree();
  WinTree(const WinTree &) = delete;
  WinTree &operator=(const WinTree &) = delete;

  const std::string &root() const { return root_; }  // a WinTempDir's "Z:\...\t-..."
  // The absolute path of `relative` (components separated by "\").
  std::string operator/(const std::string &relative) const { return root_ + "\\" + relative; }

  void Directory(const std::string &relative) const;  // with the missing parents
  // A file with `contents` and the attribute flags `attributes` (0: none).
  void File(const std::string &relative, const std::string &contents, DWORD attributes = 0) const;

  std::string Read(const std::string &relative) const;
  // The read-only, hidden and system flags of an entry.
  DWORD Flags(const std::string &relative) const;
  void SetFlags(const std::string &relative, DWORD attributes) const;
  ULONGLONG WriteTime(const std::string &relative) const;
  void SetWriteTime(const std::string &relative, ULONGLONG time) const;
  bool Exists(const std::string &relative) const;

  // Every entry below `relative`, sorted: "a/b/" for a folder, "a/b/f" for
  // a file (hidden ones too).
  std::vector<std::string> Listing(const std::string &relative) const;

 private:
  kr460::testing::WinTempDir dir_;
  std::string root_;
};

// The Windows form of the shared cases (../shared_tree.h): attribute flags,
// and modification times in FILETIME units.
struct WinTreeForm {
  using Tree = WinTree;
  using Marks = DWORD;
  static constexpr Marks kPlain = 0;
  static constexpr Marks kMarked = FILE_ATTRIBUTE_HIDDEN;
  static constexpr Marks kOtherMarked = FILE_ATTRIBUTE_SYSTEM;
  static constexpr unsigned long long kPastTime = 130000000000000000ULL;  // 2012
  static std::string Native(std::string relative) {
    for (char &c : relative)
      if (c == '/') c = '\\';
    return relative;
  }
  static Marks MarksOf(const Tree &tree, const std::string &relative) {
    return tree.Flags(relative);
  }
  static void SetTime(const Tree &tree, const std::string &relative, unsigned long long time) {
    tree.SetWriteTime(relative, time);
  }
  static unsigned long long TimeOf(const Tree &tree, const std::string &relative) {
    return tree.WriteTime(relative);
  }
};

// The whole contents of a file.
std::string ReadFileAt(const std::string &path);

// The \\?\ form of a path ("." and ".." applied), for any length.
std::wstring LongForm(const std::string &path);

}  // namespace treecopy::testing

// The file-system layer's copy of one entry on Windows: in no-replace mode
// the final rename keeps an entry that is there, whatever its kind; a file
// is copied only if it is still the object looked at; no temporary file is
// left behind.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "tests/treecopy/windows/win_tree.h"
#include "treecopy/fs.h"

namespace treecopy {
namespace {

using testing::Wide;
using testing::WinTree;
using Entries = std::vector<std::string>;

class TreeCopyWindowsCommit : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.File("src\\f", "new", FILE_ATTRIBUTE_READONLY);
    tree.File("out\\file", "old");
    tree.File("out\\locked", "old", FILE_ATTRIBUTE_READONLY);
    tree.Directory("out\\dir");
    src = fs::Directory::Open(tree / "src", fs::LastLink::kNotFollowed);
    out = fs::Directory::Open(tree / "out", fs::LastLink::kNotFollowed);
    ASSERT_TRUE(src.is_open() && out.is_open());
    f = src.LookUp("f");
    ASSERT_EQ(f.kind, fs::Kind::kRegular);
  }
  bool Copy(const char *target, fs::Commit commit) {
    return fs::CopyRegularFile(src, "f", f, out, target, f.mode, commit);
  }
  WinTree tree;
  fs::Directory src;
  fs::Directory out;
  fs::Status f;
};

TEST_F(TreeCopyWindowsCommit, NoReplaceKeepsWhatIsThere) {
  const Entries before = tree.Listing("out");
  for (const char *target : {"file", "FILE", "locked", "dir"}) {
    EXPECT_FALSE(Copy(target, fs::Commit::kNoReplace)) << target;
  }
  EXPECT_FALSE(Copy("dir", fs::Commit::kReplace));
  EXPECT_EQ(tree.Listing("out"), before);
  EXPECT_EQ(tree.Read("out\\file"), "old");
  EXPECT_EQ(tree.Read("out\\locked"), "old");
}

TEST_F(TreeCopyWindowsCommit, ReplaceAndNewNamesTakeTheCopy) {
  EXPECT_TRUE(Copy("file", fs::Commit::kReplace));
  EXPECT_TRUE(Copy("fresh", fs::Commit::kNoReplace));
  EXPECT_EQ(tree.Listing("out"), (Entries{"dir/", "file", "fresh", "locked"}));
  EXPECT_EQ(tree.Read("out\\file"), "new");
  EXPECT_EQ(tree.Flags("out\\file"), static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(tree.Read("out\\fresh"), "new");
}

// What was looked up is swapped before the copy opens it: for another file,
// for a directory. Nothing is copied.
TEST_F(TreeCopyWindowsCommit, CopiesOnlyTheObjectLookedAt) {
  tree.File("other", "other");
  tree.Directory("a directory");
  const std::wstring name = testing::LongForm(tree / "src\\f");
  const std::wstring aside = testing::LongForm(tree / "aside");
  const Entries before = tree.Listing("out");
  for (const char *replacement : {"other", "a directory"}) {
    const std::wstring in = testing::LongForm(tree / replacement);
    ASSERT_TRUE(MoveFileExW(name.c_str(), aside.c_str(), 0));
    ASSERT_TRUE(MoveFileExW(in.c_str(), name.c_str(), 0));
    EXPECT_FALSE(Copy("new", fs::Commit::kNoReplace)) << replacement;
    EXPECT_FALSE(Copy("file", fs::Commit::kReplace)) << replacement;
    ASSERT_TRUE(MoveFileExW(name.c_str(), in.c_str(), 0));
    ASSERT_TRUE(MoveFileExW(aside.c_str(), name.c_str(), 0));
  }
  EXPECT_EQ(tree.Listing("out"), before);
  EXPECT_EQ(tree.Read("out\\file"), "old");
  EXPECT_TRUE(Copy("new", fs::Commit::kNoReplace));
}

// An entry is one name: a stream of a file ("name:stream") is none, and a
// file is no directory to open.
TEST_F(TreeCopyWindowsCommit, EntriesAreNamesOnly) {
  EXPECT_EQ(out.LookUp("file:stream").kind, fs::Kind::kMissing);
  EXPECT_EQ(out.LookUp("dir\\..\\file").kind, fs::Kind::kMissing);
  EXPECT_FALSE(Copy("file:stream", fs::Commit::kReplace));
  EXPECT_FALSE(out.OpenChild("file").is_open());
  EXPECT_TRUE(out.OpenChild("dir").is_open());
}

}  // namespace
}  // namespace treecopy

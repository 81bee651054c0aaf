// The file-system layer's copy of one entry: in no-replace mode the final
// move must keep an entry that appeared after the up-front check, whatever
// its kind, and a file is copied only if it is still the object looked at.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "tests/treecopy/temp_tree.h"
#include "treecopy/fs.h"

namespace treecopy {
namespace {

using testing::TempTree;
using Entries = std::vector<std::string>;

class TreeCopyCommit : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.File("src/f", "new");
    tree.Link("src/l", "new-target");
    tree.File("out/file", "old");
    tree.Link("out/link", "old-target");
    src = fs::Directory::Open(tree / "src", fs::LastLink::kNotFollowed);
    out = fs::Directory::Open(tree / "out", fs::LastLink::kNotFollowed);
    ASSERT_TRUE(src.is_open() && out.is_open());
    f = src.LookUp("f");
  }
  TempTree tree;
  fs::Directory src;
  fs::Directory out;
  fs::Status f;
};

TEST_F(TreeCopyCommit, NoReplaceKeepsWhatIsThere) {
  tree.Directory("out/dir");
  const Entries before = tree.Listing("out");
  for (const char *target : {"file", "link", "dir"}) {
    EXPECT_FALSE(fs::CopyRegularFile(src, "f", f, out, target, 0644, fs::Commit::kNoReplace))
        << target;
    EXPECT_FALSE(fs::CopyLink(src, "l", out, target, fs::Commit::kNoReplace)) << target;
  }
  EXPECT_EQ(tree.Listing("out"), before);
  EXPECT_EQ(tree.Read("out/file"), "old");
}

TEST_F(TreeCopyCommit, ReplaceTakesTheNameAndLeavesNoTemporary) {
  EXPECT_TRUE(fs::CopyRegularFile(src, "f", f, out, "link", 0640, fs::Commit::kReplace));
  EXPECT_TRUE(fs::CopyLink(src, "l", out, "file", fs::Commit::kReplace));
  EXPECT_EQ(tree.Listing("out"), (Entries{"file -> new-target", "link"}));
  EXPECT_EQ(tree.Read("out/link"), "new");
  EXPECT_EQ(tree.Mode("out/link"), 0640u);
}

// What was looked up is swapped before the copy opens it: for another file,
// for a link to a file, for a directory. Nothing is copied.
TEST_F(TreeCopyCommit, CopiesOnlyTheObjectLookedAt) {
  tree.File("other", "other");
  tree.Link("link-to-other", tree / "other");
  tree.Directory("dir");
  const Entries before = tree.Listing("out");
  for (const char *replacement : {"other", "link-to-other", "dir"}) {
    ASSERT_EQ(::renameat2(AT_FDCWD, (tree / replacement).c_str(), AT_FDCWD,
                          (tree / "src/f").c_str(), RENAME_EXCHANGE),
              0);
    EXPECT_FALSE(fs::CopyRegularFile(src, "f", f, out, "new", 0644, fs::Commit::kNoReplace))
        << replacement;
    EXPECT_FALSE(fs::CopyRegularFile(src, "f", f, out, "file", 0644, fs::Commit::kReplace))
        << replacement;
    ASSERT_EQ(::renameat2(AT_FDCWD, (tree / replacement).c_str(), AT_FDCWD,
                          (tree / "src/f").c_str(), RENAME_EXCHANGE),
              0);
  }
  EXPECT_EQ(tree.Listing("out"), before);
  EXPECT_EQ(tree.Read("out/file"), "old");
  EXPECT_TRUE(fs::CopyRegularFile(src, "f", f, out, "new", 0644, fs::Commit::kNoReplace));
}

}  // namespace
}  // namespace treecopy

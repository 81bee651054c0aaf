// The final move of a finished copy: in no-replace mode it must keep an
// entry that appeared after the up-front check, whatever its kind.
#include <gtest/gtest.h>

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
  }
  TempTree tree;
};

TEST_F(TreeCopyCommit, NoReplaceKeepsWhatIsThere) {
  tree.Directory("out/dir");
  const Entries before = tree.Listing("out");
  for (const char *target : {"file", "link", "dir"}) {
    EXPECT_FALSE(fs::CopyRegularFile(tree / "src/f", tree / "out/" + target, 0644,
                                     fs::Commit::kNoReplace))
        << target;
    EXPECT_FALSE(fs::CopyLink(tree / "src/l", tree / "out/" + target, fs::Commit::kNoReplace))
        << target;
  }
  EXPECT_EQ(tree.Listing("out"), before);
  EXPECT_EQ(tree.Read("out/file"), "old");
}

TEST_F(TreeCopyCommit, ReplaceTakesTheNameAndLeavesNoTemporary) {
  EXPECT_TRUE(fs::CopyRegularFile(tree / "src/f", tree / "out/link", 0640, fs::Commit::kReplace));
  EXPECT_TRUE(fs::CopyLink(tree / "src/l", tree / "out/file", fs::Commit::kReplace));
  EXPECT_EQ(tree.Listing("out"), (Entries{"file -> new-target", "link"}));
  EXPECT_EQ(tree.Read("out/link"), "new");
  EXPECT_EQ(tree.Mode("out/link"), 0640u);
}

}  // namespace
}  // namespace treecopy

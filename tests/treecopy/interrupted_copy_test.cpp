// A copy cut short by a full file system (a file-size limit in a child
// process) leaves no partial file: the old target stays whole, a new file
// does not appear, and no temporary file is left behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/treecopy/temp_tree.h"
#include "treecopy/tree_copy.h"

namespace treecopy {
namespace {

using testing::TempTree;
using Entries = std::vector<std::string>;

constexpr rlim_t kLimit = 16 * 1024;

// Runs CopyTree in a child that may not write files beyond kLimit bytes.
void CopyTreeUnderSizeLimit(const std::string &source, const std::string &destination) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit = {kLimit, kLimit};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
    CopyTree(source, destination);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
}

class TreeCopyInterrupted : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.File("src/big", std::string(4 * kLimit, 'n'), 0644);
    tree.File("src/small", "fits");
  }
  TempTree tree;
};

TEST_F(TreeCopyInterrupted, ReplacingKeepsTheOldTarget) {
  const std::string old(kLimit / 2, 'o');
  tree.File("out/big", old, 0600);
  CopyTreeUnderSizeLimit(tree / "src/big", tree / "out");
  EXPECT_EQ(tree.Read("out/big"), old);
  EXPECT_EQ(tree.Mode("out/big"), 0600u);
  EXPECT_EQ(tree.Listing("out"), Entries{"big"});
}

TEST_F(TreeCopyInterrupted, DirectoryCopyLeavesNoPartialFile) {
  CopyTreeUnderSizeLimit(tree / "src", tree / "out");
  EXPECT_EQ(tree.Listing("out"), Entries{"small"});
  EXPECT_EQ(tree.Read("out/small"), "fits");
}

}  // namespace
}  // namespace treecopy

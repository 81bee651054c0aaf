// A destination inside the source directory is refused before anything is
// created, however it is spelled; destinations that only look alike are
// copied into.
#include <gtest/gtest.h>
#include <windows.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/treecopy/windows/win_tree.h"
#include "treecopy/tree_copy.h"

namespace treecopy {
namespace {

using testing::Narrow;
using testing::Wide;
using testing::WinTree;

struct PairCase {
  const char *name;
  const char *source;  // inside the test tree
  const char *destination;
  bool refused;
};

// GoogleTest finds this through argument-dependent lookup and reports a failing case by its name
// rather than as raw bytes.
void PrintTo(const PairCase &c, std::ostream *os) { *os << c.name; }

class TreeCopyWindowsInsideSource : public ::testing::TestWithParam<PairCase> {};

TEST_P(TreeCopyWindowsInsideSource, IsRefusedUpFront) {
  const PairCase &c = GetParam();
  WinTree tree;
  tree.File("src\\f", "data");
  tree.File("src\\sub\\g", "more");
  const std::vector<std::string> before = tree.Listing("");

  // The tree joins these paths to its root as plain text, so "/", "." and ".." reach CopyTree
  // unresolved.
  EXPECT_EQ(CopyTree(tree / c.source, tree / c.destination), !c.refused);
  if (c.refused) {
    // The whole tree is compared, not just the destination, so a parent folder made on the way to
    // a refused destination would show up too.
    EXPECT_EQ(tree.Listing(""), before);
  } else {
    // Each listing is relative to its own folder, so equal lists mean every name arrived: for
    // "src" and "src2" both are "f", "sub/", "sub/g".
    EXPECT_EQ(tree.Listing(c.destination), tree.Listing(c.source));
  }
}

// The pairs marked false catch a comparison by text prefix alone: "src2" begins with "src" but is
// another folder, and "src\sub2" lies in src but not in the source "src\sub".
INSTANTIATE_TEST_SUITE_P(
    Pairs, TreeCopyWindowsInsideSource,
    ::testing::Values(PairCase{"same", "src", "src", true},
                      PairCase{"same_trailing", "src", "src\\", true},
                      PairCase{"child", "src\\", "src\\inner", true},
                      PairCase{"below_subdirectory", "src", "src\\sub\\new\\deeper", true},
                      PairCase{"dot", "src", "src\\.\\x", true},
                      PairCase{"dot_dot_back_in", "src", "src\\new\\..\\x", true},
                      PairCase{"missing_then_dot_dot_in", "src", "elsewhere\\..\\src\\x", true},
                      PairCase{"other_case", "src", "SRC\\Sub\\x", true},
                      PairCase{"slashes", "src", "src/new/x", true},
                      PairCase{"source_with_slash", "src/sub", "src\\sub\\x", true},
                      PairCase{"sibling_with_prefix", "src", "src2", false},
                      PairCase{"sibling_with_prefix_below", "src", "srcx\\y", false},
                      PairCase{"subdirectory_sibling", "src\\sub", "src\\sub2", false},
                      PairCase{"dot_dot_out", "src", "src\\..\\out", false}));

// Other names for the same folders: the 8.3 short name, the \\?\ form and
// a relative path.
TEST(TreeCopyWindowsInsideSourceAliases, AreRefused) {
  WinTree tree;
  tree.File("a long source name\\f", "data");
  const std::string source = tree / "a long source name";
  std::wstring short_name(MAX_PATH, L'\0');
  const DWORD n = GetShortPathNameW(Wide(source).c_str(), short_name.data(), MAX_PATH);
  ASSERT_GT(n, 0u);
  // On success n does not count the terminator. Without this cut the padding NULs would end up in
  // every path built from the short name.
  short_name.resize(n);
  // A volume without 8.3 names gives the long name back, and the short-name calls below would then
  // test no alias.
  ASSERT_NE(Narrow(short_name), source);
  const std::vector<std::string> before = tree.Listing("");

  EXPECT_FALSE(CopyTree(source, Narrow(short_name) + "\\x"));
  EXPECT_FALSE(CopyTree(Narrow(short_name), source + "\\x"));
  EXPECT_FALSE(CopyTree(source, "\\\\?\\" + source + "\\x"));
  EXPECT_FALSE(CopyTree("\\\\?\\" + source, source + "\\x"));
  wchar_t saved[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, saved), 0u);
  ASSERT_TRUE(SetCurrentDirectoryW(Wide(source).c_str()));
  const bool relative = CopyTree(".", "x");
  const bool parent = CopyTree("..\\a long source name", "x\\y");
  // Put back before the tree is destroyed: Windows does not remove a folder that is a process's
  // current one.
  SetCurrentDirectoryW(saved);
  EXPECT_FALSE(relative);
  EXPECT_FALSE(parent);
  EXPECT_EQ(tree.Listing(""), before);
}

}  // namespace
}  // namespace treecopy

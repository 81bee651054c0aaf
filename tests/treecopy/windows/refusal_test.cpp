// A destination inside the source directory is refused before anything is
// created, however it is spelled; destinations that only look alike are
// copied into.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "tests/treecopy/refusal_cases.h"
#include "tests/treecopy/windows/win_tree.h"
#include "treecopy/tree_copy.h"

namespace treecopy {
namespace {

using testing::Narrow;
using testing::Wide;
using testing::WinTree;

using testing::RefusalCase;

class TreeCopyWindowsInsideSource : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(TreeCopyWindowsInsideSource, IsRefusedUpFront) {
  const RefusalCase &c = GetParam();
  WinTree tree;
  tree.File("src\\f", "data");
  tree.File("src\\sub\\g", "more");
  const std::vector<std::string> before = tree.Listing("");

  EXPECT_EQ(CopyTree(tree / c.source, tree / c.destination), !c.refused);
  if (c.refused) {
    EXPECT_EQ(tree.Listing(""), before);
  } else {
    EXPECT_EQ(tree.Listing(c.destination), tree.Listing(c.source));
  }
}

// Beside the shared pairs (../refusal_cases.h): names that differ in case
// only, and "/" where Windows takes it for "\\".
INSTANTIATE_TEST_SUITE_P(Pairs, TreeCopyWindowsInsideSource,
                         ::testing::ValuesIn(testing::RefusalCases<testing::WinTreeForm>({
                             {"other_case", "src", "SRC\\Sub\\x", true},
                             {"slashes", "src", "src/new/x", true},
                             {"source_with_slash", "src/sub", "src\\sub\\x", true},
                         })));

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

// Copying on real folders under Wine: the cases both forms share
// (../copy_tree_cases.h), and those of Windows alone: attribute flags, names
// that differ in case, relative and drive paths, names outside the code page
// and path lengths in UTF-16 units.
#include <gtest/gtest.h>
#include <windows.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/treecopy/copy_tree_cases.h"
#include "tests/treecopy/windows/win_tree.h"
#include "treecopy/tree_copy.h"

namespace treecopy {
namespace testing {
INSTANTIATE_TYPED_TEST_SUITE_P(Windows, CopyTreeCases, WinTreeForm);
}  // namespace testing

namespace {

using testing::Wide;
using testing::WinTree;
using Entries = std::vector<std::string>;

constexpr DWORD kReadOnly = FILE_ATTRIBUTE_READONLY;
constexpr DWORD kHidden = FILE_ATTRIBUTE_HIDDEN;
constexpr DWORD kSystem = FILE_ATTRIBUTE_SYSTEM;

class TreeCopyWindows : public ::testing::Test {
 protected:
  WinTree tree;
};

// The attribute flags come along, so a read-only source gives a read-only
// copy, in both forms; a read-only copy is not replaced by a later run.
TEST_F(TreeCopyWindows, AttributeFlagsAreCopiedAndReadOnlyCopiesStay) {
  tree.File("src\\ro", "first", kReadOnly);
  tree.File("src\\all", "all", kReadOnly | kHidden | kSystem);
  tree.File("src\\plain", "plain");
  EXPECT_TRUE(CopyTree(tree / "src\\ro", tree / "file-mode"));
  EXPECT_TRUE(CopyTree(tree / "src", tree / "directory-mode"));
  EXPECT_EQ(tree.Flags("file-mode\\ro"), kReadOnly);
  EXPECT_EQ(tree.Flags("directory-mode\\ro"), kReadOnly);
  EXPECT_EQ(tree.Flags("directory-mode\\all"), kReadOnly | kHidden | kSystem);
  EXPECT_EQ(tree.Flags("directory-mode\\plain"), 0u);
  EXPECT_EQ(tree.Read("directory-mode\\ro"), "first");

  tree.SetFlags("src\\ro", 0);
  tree.File("src\\ro", "second");
  EXPECT_TRUE(CopyTree(tree / "src\\ro", tree / "file-mode"));
  EXPECT_EQ(tree.Read("file-mode\\ro"), "first");
  EXPECT_EQ(tree.Listing("file-mode"), Entries{"ro"});
}

// Names that differ in case alone name one file: it is not replaced either.
TEST_F(TreeCopyWindows, DirectorySourceNeverReplacesANameOfOtherCase) {
  tree.File("src\\Case", "new");
  tree.File("src\\fresh", "fresh");
  tree.File("out\\case", "old");
  EXPECT_TRUE(CopyTree(tree / "src", tree / "out"));
  EXPECT_EQ(tree.Listing("out"), (Entries{"case", "fresh"}));
  EXPECT_EQ(tree.Read("out\\case"), "old");
}

// Destination spellings of Windows alone: "/" as the separator, and the
// "\\?\" prefix before the tree.
struct Spelling {
  const char *name;
  const char *destination;  // inside the tree, or with "\\?\" before the tree
  bool device_prefix;
};

void PrintTo(const Spelling &c, std::ostream *os) { *os << c.name; }

class TreeCopyWindowsSpelling : public ::testing::TestWithParam<Spelling> {};

TEST_P(TreeCopyWindowsSpelling, BehavesLikeThePlainPath) {
  testing::ExpectLikeThePlainPath<testing::WinTreeForm>(
      [this](const testing::SharedTree<testing::WinTreeForm> &tree) {
        // As it is: no separators turned into backslashes.
        return (GetParam().device_prefix ? "\\\\?\\" : "") + tree.root() + "\\" +
               GetParam().destination;
      });
}

INSTANTIATE_TEST_SUITE_P(Spellings, TreeCopyWindowsSpelling,
                         ::testing::Values(Spelling{"slashes", "out/x", false},
                                           Spelling{"trailing_slash", "out/x/", false},
                                           Spelling{"device_prefix", "out\\x", true}));

TEST_F(TreeCopyWindows, RelativePathsAndDriveRoot) {
  tree.File("src\\f", "data");
  wchar_t saved[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, saved), 0u);
  ASSERT_TRUE(SetCurrentDirectoryW(Wide(tree.root()).c_str()));
  const bool file = CopyTree("src\\f", "out\\a");
  const bool directory = CopyTree("src", "out\\b");
  // "Z:" alone is the current folder of drive Z:, not its root.
  const bool drive_relative = CopyTree("Z:src\\f", "Z:out\\c");
  SetCurrentDirectoryW(saved);
  EXPECT_TRUE(file && directory && drive_relative);
  EXPECT_EQ(tree.Listing("out"), (Entries{"a/", "a/f", "b/", "b/f", "c/", "c/f"}));
}

// Names in any script, a character beyond the 16-bit range among them, are
// copied as they are, whatever the ANSI code page.
TEST_F(TreeCopyWindows, NamesOutsideTheCodePage) {
  const std::string cyrillic = "\xD0\xB4\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5";  // данные
  const std::string chinese = "\xE6\x96\x87\xE4\xBB\xB6";                           // 文件
  const std::string emoji = "\xF0\x9F\x98\x80";                                     // U+1F600
  tree.File("src\\" + cyrillic + ".txt", "1");
  tree.File("src\\" + chinese + "\\" + emoji, "2");
  EXPECT_TRUE(CopyTree(tree / "src", tree / ("out\\" + chinese)));
  EXPECT_TRUE(CopyTree(tree / ("src\\" + chinese + "\\" + emoji), tree / "single"));
  EXPECT_EQ(tree.Listing("out\\" + chinese), tree.Listing("src"));
  EXPECT_EQ(tree.Read("out\\" + chinese + "\\" + chinese + "\\" + emoji), "2");
  EXPECT_EQ(tree.Read("single\\" + emoji), "2");
}

// `base` followed by components of `c` up to exactly `length` UTF-16 units
// (`c` is one unit; components of at most 60).
std::string PathOfLength(std::string base, std::size_t length, const std::string &c = "d") {
  std::size_t units = Wide(base).size();
  while (units < length) {
    const std::size_t rest = length - units;
    const std::size_t take = rest > 61 ? 60 : rest;
    for (std::size_t i = 0; i < take; ++i) base += c;
    units += take;
    if (rest > 61) {
      base += "\\";
      ++units;
    }
  }
  return base;
}

// Paths the copy creates stay below 260 UTF-16 units, however many bytes
// their UTF-8 form takes; a source may be of any length.
TEST_F(TreeCopyWindows, PathLimitInUtf16Units) {
  tree.File("src\\f", "data");
  const std::string han = "\xE6\xB0\xB4";  // 水: one unit, three bytes
  const std::string longest = PathOfLength(tree / "a\\", kPathLimit - 1, han);
  EXPECT_TRUE(EnsureDirectory(longest));
  EXPECT_TRUE(tree.Exists(longest.substr(tree.root().size() + 1)));
  // Its file's path, two units longer, still fits.
  const std::string fits = PathOfLength(tree / "c\\", kPathLimit - 3, han);
  EXPECT_TRUE(CopyTree(tree / "src", fits));
  EXPECT_EQ(tree.Read(fits.substr(tree.root().size() + 1) + "\\f"), "data");

  const std::string too_long = PathOfLength(tree / "b\\", kPathLimit);
  EXPECT_FALSE(CopyTree(tree / "src", too_long));
  EXPECT_FALSE(CopyTree(tree / "src\\f", too_long));
  EXPECT_FALSE(tree.Exists("b"));
}

TEST_F(TreeCopyWindows, LongSourcePaths) {
  const std::string deep = PathOfLength(tree / "src\\", 400) + "\\f";
  tree.File(deep.substr(tree.root().size() + 1), "deep");
  tree.File("src\\top", "top");
  // The whole source tree, and a file source named by a long path.
  EXPECT_TRUE(CopyTree(tree / "src", tree / "out"));
  EXPECT_TRUE(CopyTree(deep, tree / "single"));
  EXPECT_EQ(tree.Read("single\\f"), "deep");
  EXPECT_EQ(tree.Read("out\\top"), "top");
  // Below the destination, what would reach the limit is left out.
  const Entries copied = tree.Listing("out");
  EXPECT_FALSE(copied.empty());
  for (const std::string &entry : copied)
    EXPECT_LT(Wide(tree / "out\\" + entry).size(), kPathLimit + 1);
}

// A relative destination below a deep current folder: its full path is
// longer than MAX_PATH though its text is not.
TEST_F(TreeCopyWindows, FullPathBeyondMaxPath) {
  tree.File("src\\f", "data");
  const std::string deep = PathOfLength(tree / "cwd\\", 200);
  tree.Directory(deep.substr(tree.root().size() + 1));
  const std::string relative = std::string(100, 'r') + "\\" + std::string(20, 's');
  wchar_t saved[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, saved), 0u);
  ASSERT_TRUE(SetCurrentDirectoryW(Wide(deep).c_str()));
  const bool copied = CopyTree(tree / "src", relative);
  SetCurrentDirectoryW(saved);
  EXPECT_TRUE(copied);
  EXPECT_GT(deep.size() + 1 + relative.size(), static_cast<std::size_t>(MAX_PATH));
  EXPECT_EQ(tree.Read(deep.substr(tree.root().size() + 1) + "\\" + relative + "\\f"), "data");
}

}  // namespace
}  // namespace treecopy

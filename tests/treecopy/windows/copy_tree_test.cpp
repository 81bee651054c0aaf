// Copying on real folders under Wine: what is created, what is replaced and
// what is left alone, with the attribute flags, names and path lengths of
// Windows.
#include <gtest/gtest.h>
#include <windows.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/treecopy/windows/win_tree.h"
#include "treecopy/tree_copy.h"

namespace treecopy {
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

TEST_F(TreeCopyWindows, FileSourceCreatesMissingLevelsAndReplacesFileOfItsName) {
  tree.File("src\\a.txt", "new", kHidden);
  EXPECT_TRUE(CopyTree(tree / "src\\a.txt", tree / "out\\x\\y"));
  EXPECT_EQ(tree.Listing("out"), (Entries{"x/", "x/y/", "x/y/a.txt"}));
  EXPECT_EQ(tree.Read("out\\x\\y\\a.txt"), "new");
  EXPECT_EQ(tree.Flags("out\\x\\y\\a.txt"), kHidden);

  tree.File("again\\a.txt", "a longer old file", kSystem);
  tree.File("again\\b.txt", "other");
  EXPECT_TRUE(CopyTree(tree / "src\\a.txt", tree / "again"));
  EXPECT_EQ(tree.Listing("again"), (Entries{"a.txt", "b.txt"}));
  EXPECT_EQ(tree.Read("again\\a.txt"), "new");
  EXPECT_EQ(tree.Flags("again\\a.txt"), kHidden);
}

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

TEST_F(TreeCopyWindows, DirectorySourceReproducesTreeWithEmptyDirectories) {
  tree.File("src\\top", "1");
  tree.File("src\\a\\b\\deep", "3");
  tree.Directory("src\\a\\empty");
  tree.Directory("src\\e");
  EXPECT_TRUE(CopyTree(tree / "src", tree / "out\\new"));
  EXPECT_EQ(tree.Listing("out\\new"), tree.Listing("src"));
  EXPECT_EQ(tree.Read("out\\new\\a\\b\\deep"), "3");
}

TEST_F(TreeCopyWindows, EmptySourceDirectoryCreatesOnlyTheDestination) {
  tree.Directory("src");
  EXPECT_TRUE(CopyTree(tree / "src", tree / "out\\x"));
  EXPECT_EQ(tree.Listing("out"), (Entries{"x/"}));
}

// In a directory copy an existing entry is never replaced (fail-if-exists),
// also when only the case of its name differs, and the walk goes on.
TEST_F(TreeCopyWindows, DirectorySourceNeverReplacesAndWalksOn) {
  tree.File("src\\same", "new");
  tree.File("src\\Case", "new");
  tree.File("src\\fresh", "fresh");
  tree.File("src\\sub\\same", "new");
  tree.File("src\\sub\\fresh", "fresh");
  tree.File("src\\blocked\\inner", "x");
  tree.File("src\\zz", "last");
  tree.File("out\\same", "old", kHidden);
  tree.File("out\\case", "old");
  tree.File("out\\sub\\same", "old");
  tree.File("out\\blocked", "a file where a directory would go");
  EXPECT_TRUE(CopyTree(tree / "src", tree / "out"));
  EXPECT_EQ(tree.Listing("out"),
            (Entries{"blocked", "case", "fresh", "same", "sub/", "sub/fresh", "sub/same", "zz"}));
  EXPECT_EQ(tree.Read("out\\same"), "old");
  EXPECT_EQ(tree.Flags("out\\same"), kHidden);
  EXPECT_EQ(tree.Read("out\\case"), "old");
  EXPECT_EQ(tree.Read("out\\sub\\same"), "old");
  EXPECT_EQ(tree.Read("out\\sub\\fresh"), "fresh");
  EXPECT_EQ(tree.Read("out\\blocked"), "a file where a directory would go");
}

TEST_F(TreeCopyWindows, CopyKeepsModificationTime) {
  tree.File("src\\f", "data");
  const ULONGLONG time = 130000000000000000ULL;  // 2012
  tree.SetWriteTime("src\\f", time);
  EXPECT_TRUE(CopyTree(tree / "src\\f", tree / "out"));
  EXPECT_TRUE(CopyTree(tree / "src", tree / "out2"));
  EXPECT_EQ(tree.WriteTime("out\\f"), time);
  EXPECT_EQ(tree.WriteTime("out2\\f"), time);
}

// Destination spellings that name the same directory.
struct Spelling {
  const char *name;
  const char *destination;  // inside the tree, or with "\\?\" before the tree
  bool device_prefix;
};

void PrintTo(const Spelling &c, std::ostream *os) { *os << c.name; }

class TreeCopyWindowsSpelling : public ::testing::TestWithParam<Spelling> {};

TEST_P(TreeCopyWindowsSpelling, BehavesLikeThePlainPath) {
  for (const bool exists : {false, true}) {
    WinTree tree;
    tree.File("src\\f", "data");
    tree.File("src\\d\\g", "more");
    if (exists) tree.Directory("out\\x");
    const std::string destination =
        (GetParam().device_prefix ? "\\\\?\\" : "") + tree / GetParam().destination;
    EXPECT_TRUE(CopyTree(tree / "src", destination)) << exists;
    EXPECT_EQ(tree.Listing("out"), (Entries{"x/", "x/d/", "x/d/g", "x/f"})) << exists;
    EXPECT_TRUE(CopyTree(tree / "src\\f", destination)) << exists;
    EXPECT_EQ(tree.Read("out\\x\\f"), "data");
  }
}

INSTANTIATE_TEST_SUITE_P(Spellings, TreeCopyWindowsSpelling,
                         ::testing::Values(Spelling{"plain", "out\\x", false},
                                           Spelling{"trailing", "out\\x\\", false},
                                           Spelling{"two_trailing", "out\\x\\\\", false},
                                           Spelling{"last_dot", "out\\x\\.", false},
                                           Spelling{"slashes", "out/x", false},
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

TEST_F(TreeCopyWindows, MissingSourceCreatesNothing) {
  tree.Directory("empty");
  EXPECT_FALSE(CopyTree(tree / "missing", tree / "out\\x"));
  EXPECT_FALSE(CopyTree(tree / "empty\\missing\\", tree / "out\\x"));
  EXPECT_FALSE(tree.Exists("out"));
}

TEST_F(TreeCopyWindows, DestinationThatCannotBeADirectoryCopiesNothing) {
  tree.File("src\\f", "data");
  tree.File("file", "unchanged");
  for (const char *destination : {"file", "file\\", "file\\sub"}) {
    EXPECT_FALSE(CopyTree(tree / "src", tree / destination)) << destination;
    EXPECT_FALSE(CopyTree(tree / "src\\f", tree / destination)) << destination;
  }
  EXPECT_EQ(tree.Read("file"), "unchanged");
  EXPECT_EQ(tree.Listing(""), (Entries{"file", "src/", "src/f"}));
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

// Copying on real directories: the cases both forms share
// (copy_tree_cases.h), and those of Unix alone: permission bits, links,
// special files and the path limit in bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/treecopy/copy_tree_cases.h"
#include "tests/treecopy/temp_tree.h"
#include "treecopy/tree_copy.h"

namespace treecopy {
namespace {

using testing::ScopedUmask;
using testing::TempTree;
using Entries = std::vector<std::string>;

// The cases of Unix alone: modes, links, FIFOs, sockets and a path limit in
// bytes (the Windows form has attribute flags and counts UTF-16 units).
class TreeCopy : public ::testing::Test {
 protected:
  TempTree tree;
};

TEST_F(TreeCopy, FileSourceLeavesReadOnlyTargetAndDirectoryOfItsName) {
  tree.File("src/a.txt", "new");
  tree.File("out/a.txt", "kept", 0444);
  tree.Directory("dir/a.txt/inside");
  EXPECT_TRUE(CopyTree(tree / "src/a.txt", tree / "out"));
  EXPECT_TRUE(CopyTree(tree / "src/a.txt", tree / "dir"));
  EXPECT_EQ(tree.Read("out/a.txt"), "kept");
  EXPECT_EQ(tree.Listing("out"), (Entries{"a.txt"}));
  EXPECT_EQ(tree.Listing("dir"), (Entries{"a.txt/", "a.txt/inside/"}));
}

// A copy keeps the source's permission bits less the umask, like cp without
// -p, never its set-id or sticky bits: read-only stays read-only, private
// stays private.
struct ModeCase {
  mode_t source;
  mode_t copy;  // under the umask 027
};

void PrintTo(const ModeCase &c, std::ostream *os) { *os << "from_" << std::oct << c.source; }

class TreeCopyMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(TreeCopyMode, InFileAndDirectoryMode) {
  const ScopedUmask umask(027);
  TempTree tree;
  tree.File("src/f", "data", GetParam().source);
  EXPECT_TRUE(CopyTree(tree / "src/f", tree / "file-mode"));
  EXPECT_TRUE(CopyTree(tree / "src", tree / "directory-mode"));
  EXPECT_EQ(tree.Mode("file-mode/f"), GetParam().copy);
  EXPECT_EQ(tree.Mode("directory-mode/f"), GetParam().copy);
  EXPECT_EQ(tree.Read("directory-mode/f"), "data");
}

INSTANTIATE_TEST_SUITE_P(Modes, TreeCopyMode,
                         ::testing::Values(ModeCase{0644, 0640}, ModeCase{0755, 0750},
                                           ModeCase{0600, 0600}, ModeCase{0200, 0200},
                                           ModeCase{0444, 0440}, ModeCase{0555, 0550},
                                           ModeCase{0400, 0400}, ModeCase{04755, 0750},
                                           ModeCase{02555, 0550}, ModeCase{01644, 0640},
                                           ModeCase{0666, 0640}));

// A directory the copy creates ends with the source directory's bits less
// the umask, once its contents are in (also when it is read-only).
class TreeCopyDirectoryMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(TreeCopyDirectoryMode, OfCreatedDirectories) {
  const ScopedUmask umask(027);
  TempTree tree;
  tree.File("src/d/inner/f", "data");
  ASSERT_EQ(::chmod((tree / "src/d/inner").c_str(), GetParam().source), 0);
  ASSERT_EQ(::chmod((tree / "src/d").c_str(), GetParam().source), 0);
  EXPECT_TRUE(CopyTree(tree / "src", tree / "out"));
  EXPECT_EQ(tree.Mode("out/d"), GetParam().copy);
  EXPECT_EQ(tree.Mode("out/d/inner"), GetParam().copy);
  EXPECT_EQ(tree.Read("out/d/inner/f"), "data");
}

INSTANTIATE_TEST_SUITE_P(Modes, TreeCopyDirectoryMode,
                         ::testing::Values(ModeCase{0700, 0700}, ModeCase{0755, 0750},
                                           ModeCase{0777, 0750}, ModeCase{0750, 0750},
                                           ModeCase{0711, 0710}, ModeCase{0555, 0550},
                                           ModeCase{0500, 0500}, ModeCase{01777, 0750},
                                           ModeCase{02755, 0750}));

TEST_F(TreeCopy, ExistingDirectoriesKeepTheirMode) {
  tree.File("src/d/f", "data", 0644);
  tree.Directory("out/d");
  ASSERT_EQ(::chmod((tree / "out/d").c_str(), 0700), 0);
  ASSERT_EQ(::chmod((tree / "src/d").c_str(), 0777), 0);
  EXPECT_TRUE(CopyTree(tree / "src", tree / "out"));
  EXPECT_EQ(tree.Mode("out/d"), 0700u);
  EXPECT_EQ(tree.Read("out/d/f"), "data");
}

// A read-only copy is never replaced: a later copy of a source that has
// become readable by others does not widen it.
TEST_F(TreeCopy, ReadOnlyCopyStaysAsItWas) {
  tree.File("src/secret", "first", 0400);
  EXPECT_TRUE(CopyTree(tree / "src/secret", tree / "out"));
  EXPECT_EQ(tree.Mode("out/secret"), 0400u);
  ASSERT_EQ(::unlink((tree / "src/secret").c_str()), 0);
  tree.File("src/secret", "second", 0644);
  EXPECT_TRUE(CopyTree(tree / "src/secret", tree / "out"));
  EXPECT_TRUE(CopyTree(tree / "src", tree / "out"));
  EXPECT_EQ(tree.Mode("out/secret"), 0400u);
  EXPECT_EQ(tree.Read("out/secret"), "first");
}

TEST_F(TreeCopy, DestinationLinkToAFileCopiesNothing) {
  tree.File("src/f", "data");
  tree.File("file", "unchanged");
  tree.Link("link-to-file", "file");
  EXPECT_FALSE(CopyTree(tree / "src", tree / "link-to-file"));
  EXPECT_FALSE(CopyTree(tree / "src/f", tree / "link-to-file"));
  EXPECT_EQ(tree.Read("file"), "unchanged");
  EXPECT_EQ(tree.Listing(""), (Entries{"file", "link-to-file -> file", "src/", "src/f"}));
}

TEST_F(TreeCopy, DestinationThroughLinkToDirectoryIsUsed) {
  tree.File("src/f", "data");
  tree.Directory("real");
  tree.Link("via", "real");
  EXPECT_TRUE(CopyTree(tree / "src", tree / "via"));
  EXPECT_TRUE(CopyTree(tree / "src", tree / "via/more"));
  EXPECT_EQ(tree.Listing("real"), (Entries{"f", "more/", "more/f"}));
}

TEST_F(TreeCopy, LinksAreCopiedAsLinksNeverFollowed) {
  tree.File("src/f", "data");
  tree.Link("src/to-file", "f");
  tree.Link("src/up", "..");  // a loop if it were followed
  tree.Link("src/dead", "nowhere");
  tree.Link("src/sub/abs", "/etc");
  tree.Link("out/dead", "kept");
  EXPECT_TRUE(CopyTree(tree / "src", tree / "out"));
  EXPECT_EQ(tree.Listing("out"),
            (Entries{"dead -> kept", "f", "sub/", "sub/abs -> /etc", "to-file -> f", "up -> .."}));

  // Named on the command line, a link is copied as a link too, replacing a
  // file of its name.
  tree.File("single/up", "old");
  EXPECT_TRUE(CopyTree(tree / "src/up", tree / "single"));
  EXPECT_EQ(tree.Listing("single"), (Entries{"up -> .."}));
}

TEST_F(TreeCopy, SpecialFilesAreSkipped) {
  tree.File("src/a", "a");
  tree.Fifo("src/fifo");
  tree.Socket("src/socket");
  tree.File("src/z", "z");
  EXPECT_TRUE(CopyTree(tree / "src", tree / "out"));
  EXPECT_EQ(tree.Listing("out"), (Entries{"a", "z"}));
  EXPECT_TRUE(CopyTree(tree / "src/fifo", tree / "single"));
  EXPECT_EQ(tree.Listing("single"), Entries{});
}

// `base` followed by components of 'd' up to exactly `length` characters.
std::string PathOfLength(std::string base, std::size_t length) {
  while (base.size() < length) {
    const std::size_t rest = length - base.size();
    base += rest > 101 ? std::string(100, 'd') + "/" : std::string(rest, 'd');
  }
  return base;
}

// Nothing at or beyond the path limit is created: neither a directory nor a
// file whose target would be that long.
TEST_F(TreeCopy, PathLimit) {
  tree.File("src/f", "data");
  EXPECT_TRUE(EnsureDirectory(PathOfLength(tree / "a/", kPathLimit - 1)));

  const std::string too_long = PathOfLength(tree / "b/", kPathLimit);
  EXPECT_FALSE(EnsureDirectory(too_long));
  EXPECT_FALSE(CopyTree(tree / "src", too_long));
  EXPECT_FALSE(CopyTree(tree / "src/f", too_long));
  EXPECT_FALSE(tree.Exists("b"));

  const std::string directory = PathOfLength(tree / "c/", kPathLimit - 10);
  ASSERT_TRUE(EnsureDirectory(directory));
  CopyOneFile(tree / "src/f", directory + "/12345678", true);
  CopyOneFile(tree / "src/f", directory + "/123456789", true);
  EXPECT_TRUE(tree.Exists(directory.substr(tree.root().size() + 1) + "/12345678"));
  EXPECT_FALSE(tree.Exists(directory.substr(tree.root().size() + 1) + "/123456789"));
}

}  // namespace

namespace testing {
INSTANTIATE_TYPED_TEST_SUITE_P(Linux, CopyTreeCases, PosixTreeForm);
}  // namespace testing
}  // namespace treecopy

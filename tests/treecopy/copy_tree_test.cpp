// Copying on real directories: what is created, what is replaced and what is
// left alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/treecopy/temp_tree.h"
#include "treecopy/tree_copy.h"

namespace treecopy {
namespace {

using testing::ScopedUmask;
using testing::TempTree;
using Entries = std::vector<std::string>;

class TreeCopy : public ::testing::Test {
 protected:
  TempTree tree;
};

TEST_F(TreeCopy, FileSourceCreatesMissingLevelsAndReplacesFileOfItsName) {
  tree.File("src/a.txt", "new", 0640);
  EXPECT_TRUE(CopyTree(tree / "src/a.txt", tree / "out/x/y"));
  EXPECT_EQ(tree.Listing("out"), (Entries{"x/", "x/y/", "x/y/a.txt"}));
  EXPECT_EQ(tree.Read("out/x/y/a.txt"), "new");
  EXPECT_EQ(tree.Mode("out/x/y/a.txt"), 0640u);

  tree.File("again/a.txt", "a longer old file", 0600);
  tree.File("again/b.txt", "other");
  EXPECT_TRUE(CopyTree(tree / "src/a.txt", tree / "again"));
  EXPECT_EQ(tree.Listing("again"), (Entries{"a.txt", "b.txt"}));
  EXPECT_EQ(tree.Read("again/a.txt"), "new");
  EXPECT_EQ(tree.Mode("again/a.txt"), 0640u);
}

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

TEST_F(TreeCopy, DirectorySourceReproducesTreeWithEmptyDirectories) {
  tree.File("src/top", "1");
  tree.File("src/.hidden", "2");
  tree.File("src/a/b/deep", "3");
  tree.Directory("src/a/empty");
  tree.Directory("src/e");
  EXPECT_TRUE(CopyTree(tree / "src", tree / "out/new"));
  EXPECT_EQ(tree.Listing("out/new"), tree.Listing("src"));
  EXPECT_EQ(tree.Read("out/new/a/b/deep"), "3");
  EXPECT_EQ(tree.Read("out/new/.hidden"), "2");
}

TEST_F(TreeCopy, EmptySourceDirectoryCreatesOnlyTheDestination) {
  tree.Directory("src");
  EXPECT_TRUE(CopyTree(tree / "src", tree / "out/x"));
  EXPECT_EQ(tree.Listing("out"), (Entries{"x/"}));
}

TEST_F(TreeCopy, DirectorySourceNeverReplacesAndWalksOn) {
  tree.File("src/same", "new");
  tree.File("src/fresh", "fresh");
  tree.File("src/sub/same", "new");
  tree.File("src/sub/fresh", "fresh");
  tree.File("src/blocked/inner", "x");
  tree.File("src/zz", "last");
  tree.File("out/same", "old", 0600);
  tree.File("out/sub/same", "old");
  tree.File("out/blocked", "a file where a directory would go");
  EXPECT_TRUE(CopyTree(tree / "src", tree / "out"));
  EXPECT_EQ(tree.Listing("out"),
            (Entries{"blocked", "fresh", "same", "sub/", "sub/fresh", "sub/same", "zz"}));
  EXPECT_EQ(tree.Read("out/same"), "old");
  EXPECT_EQ(tree.Mode("out/same"), 0600u);
  EXPECT_EQ(tree.Read("out/sub/same"), "old");
  EXPECT_EQ(tree.Read("out/sub/fresh"), "fresh");
  EXPECT_EQ(tree.Read("out/blocked"), "a file where a directory would go");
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

TEST_F(TreeCopy, CopyKeepsModificationTime) {
  tree.File("src/f", "data");
  const std::string source = tree / "src/f";
  const struct timespec times[2] = {{1000000000, 0}, {1234567890, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
  EXPECT_TRUE(CopyTree(source, tree / "out"));
  struct stat st;
  ASSERT_EQ(::stat((tree / "out/f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
}

// Destination spellings that name the same directory.
struct Spelling {
  const char *name;
  const char *destination;
};

void PrintTo(const Spelling &c, std::ostream *os) { *os << c.name; }

class TreeCopyDestinationSpelling : public ::testing::TestWithParam<Spelling> {};

TEST_P(TreeCopyDestinationSpelling, BehavesLikeThePlainPath) {
  for (const bool exists : {false, true}) {
    TempTree tree;
    tree.File("src/f", "data");
    tree.File("src/d/g", "more");
    if (exists) tree.Directory("out/x");
    EXPECT_TRUE(CopyTree(tree / "src", tree / GetParam().destination)) << exists;
    EXPECT_EQ(tree.Listing("out"), (Entries{"x/", "x/d/", "x/d/g", "x/f"})) << exists;
    EXPECT_TRUE(CopyTree(tree / "src/f", tree / GetParam().destination)) << exists;
    EXPECT_EQ(tree.Read("out/x/f"), "data");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, TreeCopyDestinationSpelling,
    ::testing::Values(Spelling{"plain", "out/x"}, Spelling{"trailing", "out/x/"},
                      Spelling{"two_trailing", "out/x//"}, Spelling{"last_dot", "out/x/."},
                      Spelling{"double_inside", "out//x"}, Spelling{"dot_inside", "out/./x"}));

TEST_F(TreeCopy, SourceWithTrailingSeparatorCopiesItsContents) {
  tree.File("src/f", "data");
  EXPECT_TRUE(CopyTree(tree / "src/", tree / "out"));
  EXPECT_EQ(tree.Listing("out"), (Entries{"f"}));
}

TEST_F(TreeCopy, MissingSourceCreatesNothing) {
  tree.Directory("empty");
  EXPECT_FALSE(CopyTree(tree / "missing", tree / "out/x"));
  EXPECT_FALSE(CopyTree(tree / "empty/missing/", tree / "out/x"));
  EXPECT_FALSE(tree.Exists("out"));
}

TEST_F(TreeCopy, DestinationThatCannotBeADirectoryCopiesNothing) {
  tree.File("src/f", "data");
  tree.File("file", "unchanged");
  for (const char *destination : {"file", "file/", "file/sub", "link-to-file"}) {
    if (!tree.Exists("link-to-file")) tree.Link("link-to-file", "file");
    EXPECT_FALSE(CopyTree(tree / "src", tree / destination)) << destination;
    EXPECT_FALSE(CopyTree(tree / "src/f", tree / destination)) << destination;
  }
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
}  // namespace treecopy

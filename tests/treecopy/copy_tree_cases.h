// Copying on real directories, for both forms (shared_tree.h): what is
// created, what is replaced and what is left alone. Included by one test
// file of each form, which instantiates them with its form.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/treecopy/shared_tree.h"
#include "treecopy/tree_copy.h"

namespace treecopy::testing {

using Entries = std::vector<std::string>;

// Runs CopyTree on a fresh temporary tree and checks the result through listings, contents, marks
// and times. The form given as type parameter supplies the tree as well as the marks and the past
// time that the cases compare. Two rules run through the cases: the destination always names a
// directory, and an existing file gives way to a file source but not to a directory source. Each
// case builds its own entries, so none depends on another having run.
template <typename Form>
class CopyTreeCases : public ::testing::Test {
 protected:
  SharedTree<Form> tree;
};

TYPED_TEST_SUITE_P(CopyTreeCases);

TYPED_TEST_P(CopyTreeCases, FileSourceCreatesMissingLevelsAndReplacesFileOfItsName) {
  // The base class depends on the type parameter, so its member is found only through `this`.
  const auto &tree = this->tree;
  tree.File("src/a.txt", "new", TypeParam::kMarked);
  // The last component, y, becomes a directory too; the file keeps its own name below it.
  EXPECT_TRUE(CopyTree(tree / "src/a.txt", tree / "out/x/y"));
  EXPECT_EQ(tree.Listing("out"), (Entries{"x/", "x/y/", "x/y/a.txt"}));
  EXPECT_EQ(tree.Read("out/x/y/a.txt"), "new");
  EXPECT_EQ(tree.MarksOf("out/x/y/a.txt"), TypeParam::kMarked);

  // The old text has 17 characters and the new one 3, so a copy that failed to shorten the file
  // would leave a tail. The differing marks show that these are replaced along with the contents.
  tree.File("again/a.txt", "a longer old file", TypeParam::kOtherMarked);
  tree.File("again/b.txt", "other");
  EXPECT_TRUE(CopyTree(tree / "src/a.txt", tree / "again"));
  EXPECT_EQ(tree.Listing("again"), (Entries{"a.txt", "b.txt"}));
  EXPECT_EQ(tree.Read("again/a.txt"), "new");
  EXPECT_EQ(tree.MarksOf("again/a.txt"), TypeParam::kMarked);
}

TYPED_TEST_P(CopyTreeCases, DirectorySourceReproducesTreeWithEmptyDirectories) {
  const auto &tree = this->tree;
  tree.File("src/top", "1");
  tree.File("src/.hidden", "2");
  tree.File("src/a/b/deep", "3");
  // No file lies below this directory, so it appears in the copy only if directories are created
  // for their own sake.
  tree.Directory("src/a/empty");
  tree.Directory("src/e");
  EXPECT_TRUE(CopyTree(tree / "src", tree / "out/new"));
  EXPECT_EQ(tree.Listing("out/new"), tree.Listing("src"));
  EXPECT_EQ(tree.Read("out/new/a/b/deep"), "3");
  EXPECT_EQ(tree.Read("out/new/.hidden"), "2");
}

TYPED_TEST_P(CopyTreeCases, EmptySourceDirectoryCreatesOnlyTheDestination) {
  const auto &tree = this->tree;
  tree.Directory("src");
  EXPECT_TRUE(CopyTree(tree / "src", tree / "out/x"));
  // The source's own name is not added: there is no out/x/src.
  EXPECT_EQ(tree.Listing("out"), (Entries{"x/"}));
}

// In a directory copy an existing entry is never replaced, and the walk
// goes on.
TYPED_TEST_P(CopyTreeCases, DirectorySourceNeverReplacesAndWalksOn) {
  const auto &tree = this->tree;
  // Covers a clash at the top, a clash one level down, and a file standing where a directory is
  // needed. The fresh entries beside them show that copying continues past each clash.
  tree.Files({{"src/same", "new"},
              {"src/fresh", "fresh"},
              {"src/sub/same", "new"},
              {"src/sub/fresh", "fresh"},
              {"src/blocked/inner", "x"},
              {"src/zz", "last"},
              {"out/sub/same", "old"},
              {"out/blocked", "a file where a directory would go"}});
  tree.File("out/same", "old", TypeParam::kOtherMarked);
  // Entries left alone do not count as failure, not even `blocked`, whose whole subtree is left
  // out.
  EXPECT_TRUE(CopyTree(tree / "src", tree / "out"));
  // `blocked` has no trailing slash, so it is still a file, while `sub` now holds old and new
  // entries together.
  EXPECT_EQ(tree.Listing("out"),
            (Entries{"blocked", "fresh", "same", "sub/", "sub/fresh", "sub/same", "zz"}));
  EXPECT_EQ(tree.Read("out/same"), "old");
  EXPECT_EQ(tree.MarksOf("out/same"), TypeParam::kOtherMarked);
  EXPECT_EQ(tree.Read("out/sub/same"), "old");
  EXPECT_EQ(tree.Read("out/sub/fresh"), "fresh");
  EXPECT_EQ(tree.Read("out/blocked"), "a file where a directory would go");
}

TYPED_TEST_P(CopyTreeCases, CopyKeepsModificationTime) {
  const auto &tree = this->tree;
  tree.File("src/f", "data");
  // Must follow the writing of the file, which sets the time itself.
  tree.SetTime("src/f", TypeParam::kPastTime);
  // A single file and a directory are copied separately, so the time is checked for both kinds of
  // source.
  EXPECT_TRUE(CopyTree(tree / "src/f", tree / "out"));
  EXPECT_TRUE(CopyTree(tree / "src", tree / "out2"));
  EXPECT_EQ(tree.TimeOf("out/f"), TypeParam::kPastTime);
  EXPECT_EQ(tree.TimeOf("out2/f"), TypeParam::kPastTime);
}

// Copies a directory and then a file to `destination(tree)`, once where it
// does not exist yet and once where it does: both land in out/x as with the
// plain path.
template <typename Form, typename Destination>
void ExpectLikeThePlainPath(Destination destination) {
  // Each round has a new tree with a new root, which is why the destination is passed as a
  // function of the tree and not as a finished path.
  for (const bool exists : {false, true}) {
    SharedTree<Form> tree;
    tree.File("src/f", "data");
    tree.File("src/d/g", "more");
    if (exists) tree.Directory("out/x");
    EXPECT_TRUE(CopyTree(tree / "src", destination(tree))) << exists;
    // Lists `out` and not out/x, so a stray directory beside x would show up as well.
    EXPECT_EQ(tree.Listing("out"), (Entries{"x/", "x/d/", "x/d/g", "x/f"})) << exists;
    // The first copy has already put f there, so this one replaces it and must still succeed.
    EXPECT_TRUE(CopyTree(tree / "src/f", destination(tree))) << exists;
    EXPECT_EQ(tree.Read("out/x/f"), "data");
  }
}

// Destination spellings that name the same directory, in the form's own
// separators.
TYPED_TEST_P(CopyTreeCases, DestinationSpellingsBehaveLikeThePlainPath) {
  for (const char *spelling : {"out/x", "out/x/", "out/x//", "out/x/.", "out//x", "out/./x"}) {
    // Names the spelling in failures reported from inside the helper.
    SCOPED_TRACE(spelling);
    ExpectLikeThePlainPath<TypeParam>(
        [&](const SharedTree<TypeParam> &tree) { return tree / spelling; });
  }
}

TYPED_TEST_P(CopyTreeCases, SourceWithTrailingSeparatorCopiesItsContents) {
  const auto &tree = this->tree;
  tree.File("src/f", "data");
  EXPECT_TRUE(CopyTree(tree / "src/", tree / "out"));
  // The result is out/f, not out/src/f, just as without the trailing separator.
  EXPECT_EQ(tree.Listing("out"), (Entries{"f"}));
}

TYPED_TEST_P(CopyTreeCases, MissingSourceCreatesNothing) {
  const auto &tree = this->tree;
  tree.Directory("empty");
  EXPECT_FALSE(CopyTree(tree / "missing", tree / "out/x"));
  // Here the parent exists and only the last component is missing, with a separator after it.
  EXPECT_FALSE(CopyTree(tree / "empty/missing/", tree / "out/x"));
  // Not even the first level of the destination may appear, so a missing source has to be noticed
  // before any directory is made.
  EXPECT_FALSE(tree.Exists("out"));
}

TYPED_TEST_P(CopyTreeCases, DestinationThatCannotBeADirectoryCopiesNothing) {
  const auto &tree = this->tree;
  tree.File("src/f", "data");
  tree.File("file", "unchanged");
  // The destination is the file itself, the file with a separator, and a path that would lead
  // through it.
  for (const char *destination : {"file", "file/", "file/sub"}) {
    EXPECT_FALSE(CopyTree(tree / "src", tree / destination)) << destination;
    EXPECT_FALSE(CopyTree(tree / "src/f", tree / destination)) << destination;
  }
  EXPECT_EQ(tree.Read("file"), "unchanged");
  // Lists the whole tree from its root, so anything created in any of the six attempts would show.
  EXPECT_EQ(tree.Listing(""), (Entries{"file", "src/", "src/f"}));
}

// A new case must be added to this list too; gtest stops the program if a case defined above is
// not registered.
REGISTER_TYPED_TEST_SUITE_P(CopyTreeCases, FileSourceCreatesMissingLevelsAndReplacesFileOfItsName,
                            DirectorySourceReproducesTreeWithEmptyDirectories,
                            EmptySourceDirectoryCreatesOnlyTheDestination,
                            DirectorySourceNeverReplacesAndWalksOn, CopyKeepsModificationTime,
                            DestinationSpellingsBehaveLikeThePlainPath,
                            SourceWithTrailingSeparatorCopiesItsContents,
                            MissingSourceCreatesNothing,
                            DestinationThatCannotBeADirectoryCopiesNothing);

}  // namespace treecopy::testing

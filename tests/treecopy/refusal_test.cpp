// A destination inside the source directory is refused before anything is
// created; destinations that only look alike are copied into.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/treecopy/temp_tree.h"
#include "treecopy/tree_copy.h"

namespace treecopy {
namespace {

using testing::TempTree;

struct PairCase {
  const char *name;
  const char *source;  // inside the test tree, or absolute
  const char *destination;
  bool refused;
};

void PrintTo(const PairCase &c, std::ostream *os) { *os << c.name; }

class TreeCopyInsideSource : public ::testing::TestWithParam<PairCase> {};

TEST_P(TreeCopyInsideSource, IsRefusedUpFront) {
  const PairCase &c = GetParam();
  TempTree tree;
  tree.File("src/f", "data");
  tree.File("src/sub/g", "more");
  tree.Link("link-to-src", "src");
  tree.Link("link-to-sub", "src/sub");
  const std::vector<std::string> before = tree.Listing("");
  const std::string source = c.source[0] == '/' ? std::string(c.source) : tree / c.source;

  EXPECT_EQ(CopyTree(source, tree / c.destination), !c.refused);
  if (c.refused) {
    EXPECT_EQ(tree.Listing(""), before);
  } else {
    EXPECT_EQ(tree.Listing(c.destination), tree.Listing(c.source));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, TreeCopyInsideSource,
    ::testing::Values(PairCase{"same", "src", "src", true},
                      PairCase{"same_trailing", "src", "src/", true},
                      PairCase{"child", "src/", "src/inner", true},
                      PairCase{"below_subdirectory", "src", "src/sub/new/deeper", true},
                      PairCase{"dot", "src", "src/./x", true},
                      PairCase{"dot_dot_back_in", "src", "src/new/../x", true},
                      PairCase{"missing_then_dot_dot_in", "src", "elsewhere/../src/x", true},
                      PairCase{"through_link_to_source", "src", "link-to-src/x", true},
                      PairCase{"through_link_to_subdirectory", "src", "link-to-sub/x", true},
                      PairCase{"source_through_link", "link-to-src/", "src/x", true},
                      PairCase{"root", "/", "x", true},
                      PairCase{"sibling_with_prefix", "src", "src2", false},
                      PairCase{"sibling_with_prefix_below", "src", "srcx/y", false},
                      PairCase{"subdirectory_sibling", "src/sub", "src/sub2", false},
                      PairCase{"dot_dot_out", "src", "src/../out", false},
                      PairCase{"link_then_dot_dot_out", "src", "link-to-src/../out", false}));

}  // namespace
}  // namespace treecopy

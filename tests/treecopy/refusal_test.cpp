// A destination inside the source directory is refused before anything is
// created; destinations that only look alike are copied into.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/treecopy/refusal_cases.h"
#include "tests/treecopy/temp_tree.h"
#include "treecopy/tree_copy.h"

namespace treecopy {
namespace {

using testing::TempTree;

using testing::RefusalCase;

class TreeCopyInsideSource : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(TreeCopyInsideSource, IsRefusedUpFront) {
  const RefusalCase &c = GetParam();
  TempTree tree;
  tree.File("src/f", "data");
  tree.File("src/sub/g", "more");
  tree.Link("link-to-src", "src");
  tree.Link("link-to-sub", "src/sub");
  const std::vector<std::string> before = tree.Listing("");
  const std::string source = c.source[0] == '/' ? c.source : tree / c.source;

  EXPECT_EQ(CopyTree(source, tree / c.destination), !c.refused);
  if (c.refused) {
    EXPECT_EQ(tree.Listing(""), before);
  } else {
    EXPECT_EQ(tree.Listing(c.destination), tree.Listing(c.source));
  }
}

// Beside the shared pairs (refusal_cases.h): symbolic links and the root.
INSTANTIATE_TEST_SUITE_P(Pairs, TreeCopyInsideSource,
                         ::testing::ValuesIn(testing::RefusalCases<testing::PosixTreeForm>({
                             {"through_link_to_source", "src", "link-to-src/x", true},
                             {"through_link_to_subdirectory", "src", "link-to-sub/x", true},
                             {"source_through_link", "link-to-src/", "src/x", true},
                             {"root", "/", "x", true},
                             {"link_then_dot_dot_out", "src", "link-to-src/../out", false},
                         })));

}  // namespace
}  // namespace treecopy

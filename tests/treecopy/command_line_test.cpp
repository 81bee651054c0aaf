// The command-line rules: blanks and tabs separate, a double quote groups
// only where an argument begins, no escape character.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "treecopy/tree_copy.h"

namespace treecopy {
namespace {

struct SplitCase {
  const char *name;
  const char *text;
  bool ok;
  std::vector<std::string> arguments;
};

void PrintTo(const SplitCase &c, std::ostream *os) { *os << c.name; }

class TreeCopySplitCommandLine : public ::testing::TestWithParam<SplitCase> {};

TEST_P(TreeCopySplitCommandLine, Splits) {
  const SplitCase &c = GetParam();
  std::vector<std::string> arguments{"left over"};
  EXPECT_EQ(SplitCommandLine(c.text, arguments), c.ok);
  EXPECT_EQ(arguments, c.arguments);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TreeCopySplitCommandLine,
    ::testing::Values(
        SplitCase{"empty", "", false, {}}, SplitCase{"separators_only", " \t ", true, {}},
        SplitCase{"blank", "src dst", true, {"src", "dst"}},
        SplitCase{"tab", "src\tdst", true, {"src", "dst"}},
        SplitCase{"runs_of_separators", " \t src \t\t dst \t", true, {"src", "dst"}},
        SplitCase{"quoted_blank", "\"my src\" dst", true, {"my src", "dst"}},
        // An empty or blank quoted argument is dropped.
        SplitCase{"empty_quoted_dropped", "\"\" src dst", true, {"src", "dst"}},
        SplitCase{"blank_quoted_dropped", "\" \t\" src dst", true, {"src", "dst"}},
        // A quote inside a word is an ordinary character.
        SplitCase{"quote_inside_word", "ab\"cd ef", true, {"ab\"cd", "ef"}},
        SplitCase{"quote_ending_word", "src dst\"", true, {"src", "dst\""}},
        // What follows a closing quote begins a new argument.
        SplitCase{"word_after_closing_quote", "\"a b\"cd ef", true, {"a b", "cd", "ef"}},
        SplitCase{"adjacent_quoted", "\"a\"\"b\"", true, {"a", "b"}},
        // An unclosed quote takes the rest, blanks included.
        SplitCase{"unclosed_quote", "src \"my dst  ", true, {"src", "my dst  "}},
        SplitCase{"lone_quote", "\"", true, {}},
        // A backslash escapes nothing, not even a quote.
        SplitCase{"backslash_before_quote", "src \"dst\\\"", true, {"src", "dst\\"}},
        SplitCase{"backslash_then_more", "src \"dst\\\" more", true, {"src", "dst\\", "more"}}));

}  // namespace
}  // namespace treecopy

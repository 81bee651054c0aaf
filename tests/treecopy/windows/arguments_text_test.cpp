// The text after the program's name in a Windows command line, found as the
// C run-time finds WinMain's: the name may be quoted, blanks inside quotes
// belong to it, and the blanks after it are skipped.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "treecopy/command_line_win.h"

namespace treecopy {
namespace {

struct NameCase {
  const char *name;
  const char *command_line;
  const char *arguments;
};

void PrintTo(const NameCase &c, std::ostream *os) { *os << c.name; }

class TreeCopyArgumentsText : public ::testing::TestWithParam<NameCase> {};

TEST_P(TreeCopyArgumentsText, FollowsTheProgramName) {
  EXPECT_EQ(ArgumentsText(GetParam().command_line), GetParam().arguments);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TreeCopyArgumentsText,
    ::testing::Values(NameCase{"empty", "", ""}, NameCase{"name_only", "treecopy.exe", ""},
                      NameCase{"plain", "treecopy.exe a b", "a b"},
                      NameCase{"blanks_and_tabs_skipped", "treecopy \t a\t", "a\t"},
                      NameCase{"quoted_with_blank", "\"C:\\my tools\\treecopy.exe\" a b", "a b"},
                      NameCase{"quote_inside_name", "C:\\my\" \"tools\\t.exe a", "a"},
                      NameCase{"quoted_name_runs_on", "\"a b\"c d", "d"},
                      NameCase{"unclosed_quote", "\"a b c", ""},
                      NameCase{"quotes_in_arguments_kept", "t \"x y\" z", "\"x y\" z"}));

// The whole program on a command line, without the copy: the exit status
// for the texts that are turned away.
TEST(TreeCopyCommandLineWindows, RefusedTextsGiveMinusOne) {
  for (const char *line : {"", "t", "t ", "t a", "t a b c", "t \"\"", "t \"a\"b c"}) {
    EXPECT_EQ(RunTreeCopyCommandLine(line), -1) << line;
  }
}

}  // namespace
}  // namespace treecopy

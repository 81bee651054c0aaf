// The program as a real process, for both forms: its exit status and what
// it did in a small work tree, for command-line texts that both forms split
// alike. Linux passes the text as `--command-line TEXT`; Windows passes the
// separator and the text after the program's name.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "tests/treecopy/shared_tree.h"

namespace treecopy::testing {

struct TextCase {
  const char *name;
  const char *separator;  // after the program's name on Windows
  const char *text;
  bool ok;                           // exactly two paths: status 0
  std::vector<std::string> created;  // what appears besides the fixture
};

inline void PrintTo(const TextCase &c, std::ostream *os) { *os << c.name; }

inline std::vector<TextCase> CommandTextCases() {
  return {
      {"nothing", "", "", false, {}},
      {"separators_only", "", " \t ", false, {}},
      {"one", " ", "src", false, {}},
      {"three", " ", "src out more", false, {}},
      {"quote_then_word", " ", "\"src\"out more", false, {}},
      {"directory", " ", "src out", true, {"out/", "out/f"}},
      {"tab", "\t", "src\tout", true, {"out/", "out/f"}},
      {"quoted_blank", " ", "\"my src\" out", true, {"out/", "out/g"}},
      {"empty_quoted_dropped", " ", "\"\" src out", true, {"out/", "out/f"}},
      {"unclosed_quote", " ", "src \"out dir", true, {"out dir/", "out dir/f"}},
      {"backslash_before_quote_then_more", " ", "src \"out dir\\\" more", false, {}},
      {"unicode",
       " ",
       "src \"\xE7\x9B\xAE\xE5\xBD\x95 \xC3\xBC\"",
       true,
       {"\xE7\x9B\xAE\xE5\xBD\x95 \xC3\xBC/", "\xE7\x9B\xAE\xE5\xBD\x95 \xC3\xBC/f"}},
      {"missing_source", " ", "missing out", true, {}},
      {"destination_is_file", " ", "src file", true, {}},
  };
}

// Runs `run(work directory, arguments, output file)` in a fresh work tree:
// the exit status is `status`, nothing is written to the output, and besides
// the fixture only `created` appears.
template <typename Form, typename Run, typename Arguments, typename Status>
void ExpectExitAndEffect(Run run, const Arguments &arguments, Status status,
                         const std::vector<std::string> &created) {
  SharedTree<Form> tree;
  SharedTree<Form> work;
  work.File("src/f", "data");
  work.File("my src/g", "blank in the name");
  work.File("file", "a file");
  const std::vector<std::string> fixture = work.Listing("");

  EXPECT_EQ(run(work.root(), arguments, tree / "output"), status);
  EXPECT_EQ(tree.Read("output"), "");

  std::vector<std::string> expected = fixture;
  expected.insert(expected.end(), created.begin(), created.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(work.Listing(""), expected);
}

}  // namespace treecopy::testing

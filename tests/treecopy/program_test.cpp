// The program as a real process: exit status 0 once the command line holds
// exactly two paths, whatever the copy achieved; 255 otherwise with nothing
// touched; never a byte of output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/treecopy/program_cases.h"
#include "tests/treecopy/temp_tree.h"

namespace treecopy {
namespace {

using Entries = std::vector<std::string>;

// Runs the program in `directory` and returns its exit status (-1 when it
// did not exit normally); its output and errors go to `output`.
int RunProgram(const std::string &directory, const std::vector<std::string> &arguments,
               const std::string &output) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::dup2(fd, 1) < 0 || ::dup2(fd, 2) < 0 || ::chdir(directory.c_str()) != 0) {
      ::_exit(120);
    }
    std::vector<char *> argv{const_cast<char *>(TREECOPY_PROGRAM)};
    for (const std::string &argument : arguments)
      argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    ::execv(TREECOPY_PROGRAM, argv.data());
    ::_exit(121);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The argument vector as it is: the Windows form gets one command-line text.
struct RunCase {
  const char *name;
  std::vector<std::string> arguments;
  int status;
  Entries created;  // what appears besides the fixture
};

void PrintTo(const RunCase &c, std::ostream *os) { *os << c.name; }

class TreeCopyProgram : public ::testing::TestWithParam<RunCase> {};

TEST_P(TreeCopyProgram, ExitStatusAndEffect) {
  const RunCase &c = GetParam();
  testing::ExpectExitAndEffect<testing::PosixTreeForm>(RunProgram, c.arguments, c.status,
                                                       c.created);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, TreeCopyProgram,
    ::testing::Values(
        RunCase{"no_arguments", {}, 255, {}}, RunCase{"one", {"src"}, 255, {}},
        RunCase{"three", {"src", "out", "more"}, 255, {}},
        RunCase{"directory", {"src", "out"}, 0, {"out/", "out/f"}},
        RunCase{"file_into_new_levels", {"src/f", "out/x"}, 0, {"out/", "out/x/", "out/x/f"}},
        RunCase{"missing_source", {"missing", "out"}, 0, {}},
        RunCase{"destination_is_file", {"src", "file"}, 0, {}},
        RunCase{"destination_inside_source", {"src", "src/inner"}, 0, {}},
        RunCase{"text_missing", {"--command-line"}, 255, {}},
        RunCase{"text_and_more", {"--command-line", "src out", "more"}, 255, {}}));

class TreeCopyProgramText : public ::testing::TestWithParam<testing::TextCase> {};

TEST_P(TreeCopyProgramText, ExitStatusAndEffect) {
  const testing::TextCase &c = GetParam();
  const std::vector<std::string> arguments = {"--command-line", c.text};
  testing::ExpectExitAndEffect<testing::PosixTreeForm>(RunProgram, arguments, c.ok ? 0 : 255,
                                                       c.created);
}

INSTANTIATE_TEST_SUITE_P(CommandTexts, TreeCopyProgramText,
                         ::testing::ValuesIn(testing::CommandTextCases()));

}  // namespace
}  // namespace treecopy

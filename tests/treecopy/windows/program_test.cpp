// treecopy.exe as a real process, started with exact command-line texts: exit
// status 0 once the text after the program's name holds exactly two paths,
// whatever the copy achieved; -1 otherwise, with nothing touched; never a
// byte of output; a windowed program.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "tests/treecopy/program_cases.h"
#include "tests/treecopy/windows/win_tree.h"

namespace treecopy {
namespace {

using testing::Wide;
using testing::WinTree;
using Entries = std::vector<std::string>;

constexpr DWORD kBadCommandLine = 0xFFFFFFFF;  // -1

std::string Program() {
  std::string path = TREECOPY_PROGRAM;
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

// Runs `program` with the full command line `command_line` in `directory`,
// its output and errors going to the file `output`: the exit code.
DWORD RunExe(const std::string &program, const std::string &command_line,
             const std::string &directory, const std::string &output) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const HANDLE out = CreateFileW(Wide(output).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return 1000;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = out;
  startup.hStdError = out;
  std::wstring line = Wide(command_line);
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(Wide(program).c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, Wide(directory).c_str(), &startup, &process);
  CloseHandle(out);
  if (!started) return 1001;
  CloseHandle(process.hThread);
  DWORD code = 1002;
  if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0)
    GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  return code;
}

// Runs the program in `directory` with `arguments` after its quoted name.
DWORD RunWith(const std::string &directory, const std::string &arguments,
              const std::string &output) {
  std::string command_line = "\"";
  command_line += Program();
  command_line += '"';
  command_line += arguments;
  return RunExe(Program(), command_line, directory, output);
}

class TreeCopyExeText : public ::testing::TestWithParam<testing::TextCase> {};

TEST_P(TreeCopyExeText, ExitStatusAndEffect) {
  const testing::TextCase &c = GetParam();
  testing::ExpectExitAndEffect<testing::WinTreeForm>(RunWith, std::string(c.separator) + c.text,
                                                     c.ok ? DWORD{0} : kBadCommandLine, c.created);
}

INSTANTIATE_TEST_SUITE_P(CommandTexts, TreeCopyExeText,
                         ::testing::ValuesIn(testing::CommandTextCases()));

// Texts with backslashes, a separator of Windows alone.
INSTANTIATE_TEST_SUITE_P(
    WindowsTexts, TreeCopyExeText,
    ::testing::ValuesIn(std::vector<testing::TextCase>{
        {"file_into_new_levels", " ", "src\\f out\\x", true, {"out/", "out/x/", "out/x/f"}},
        // A backslash escapes nothing: the quote still closes.
        {"backslash_before_quote", " ", "src \"out dir\\\"", true, {"out dir/", "out dir/f"}},
        {"destination_inside_source", " ", "src src\\inner", true, {}}}));

// The program's own name may hold blanks inside quotes; an unquoted name
// ends at the first blank.
TEST(TreeCopyExeName, QuotedWithBlanksOrPlain) {
  WinTree work;
  work.File("src\\f", "data");
  work.Directory("my tools");
  const std::string copy = work / "my tools\\treecopy.exe";
  ASSERT_TRUE(CopyFileW(Wide(Program()).c_str(), Wide(copy).c_str(), TRUE));
  EXPECT_EQ(RunExe(copy, "\"" + copy + "\" src one", work.root(), work / "output"), 0u);
  EXPECT_EQ(RunExe(copy, "treecopy src two", work.root(), work / "output"), 0u);
  EXPECT_EQ(RunExe(copy, "treecopy src", work.root(), work / "output"), kBadCommandLine);
  EXPECT_EQ(work.Read("one\\f"), "data");
  EXPECT_EQ(work.Read("two\\f"), "data");
}

TEST(TreeCopyExeName, IsAWindowedProgram) {
  const std::string image = testing::ReadFileAt(Program());
  ASSERT_GT(image.size(), sizeof(IMAGE_DOS_HEADER));
  const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(image.data());
  ASSERT_LT(static_cast<std::size_t>(dos->e_lfanew) + sizeof(IMAGE_NT_HEADERS64), image.size());
  const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS64 *>(image.data() + dos->e_lfanew);
  ASSERT_EQ(nt->Signature, static_cast<DWORD>(IMAGE_NT_SIGNATURE));
  EXPECT_EQ(nt->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
}

}  // namespace
}  // namespace treecopy

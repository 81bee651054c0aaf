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

struct RunCase {
  const char *name;
  const char *arguments;  // the text after the program's name
  DWORD status;
  Entries created;  // what appears besides the fixture
};

void PrintTo(const RunCase &c, std::ostream *os) { *os << c.name; }

class TreeCopyExe : public ::testing::TestWithParam<RunCase> {};

TEST_P(TreeCopyExe, ExitStatusAndEffect) {
  const RunCase &c = GetParam();
  WinTree tree;
  WinTree work;
  work.File("src\\f", "data");
  work.File("my src\\g", "blank in the name");
  work.File("file", "a file");
  const Entries fixture = work.Listing("");

  std::string command_line = "\"";
  command_line += Program();
  command_line += '"';
  command_line += c.arguments;
  EXPECT_EQ(RunExe(Program(), command_line, work.root(), tree / "output"), c.status);
  EXPECT_EQ(tree.Read("output"), "");

  Entries expected = fixture;
  expected.insert(expected.end(), c.created.begin(), c.created.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(work.Listing(""), expected);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, TreeCopyExe,
    ::testing::Values(
        RunCase{"nothing", "", kBadCommandLine, {}},
        RunCase{"separators_only", " \t ", kBadCommandLine, {}},
        RunCase{"one", " src", kBadCommandLine, {}},
        RunCase{"three", " src out more", kBadCommandLine, {}},
        RunCase{"quote_then_word", " \"src\"out more", kBadCommandLine, {}},
        RunCase{"directory", " src out", 0, {"out/", "out/f"}},
        RunCase{"tab", "\tsrc\tout", 0, {"out/", "out/f"}},
        RunCase{"file_into_new_levels", " src\\f out\\x", 0, {"out/", "out/x/", "out/x/f"}},
        RunCase{"quoted_blank", " \"my src\" out", 0, {"out/", "out/g"}},
        RunCase{"empty_quoted_dropped", " \"\" src out", 0, {"out/", "out/f"}},
        RunCase{"unclosed_quote", " src \"out dir", 0, {"out dir/", "out dir/f"}},
        // A backslash escapes nothing: the quote still closes.
        RunCase{"backslash_before_quote", " src \"out dir\\\"", 0, {"out dir/", "out dir/f"}},
        RunCase{"backslash_before_quote_then_more", " src \"out dir\\\" more", kBadCommandLine, {}},
        RunCase{"unicode",
                " src \"\xE7\x9B\xAE\xE5\xBD\x95 \xC3\xBC\"",
                0,
                {"\xE7\x9B\xAE\xE5\xBD\x95 \xC3\xBC/", "\xE7\x9B\xAE\xE5\xBD\x95 \xC3\xBC/f"}},
        RunCase{"missing_source", " missing out", 0, {}},
        RunCase{"destination_is_file", " src file", 0, {}},
        RunCase{"destination_inside_source", " src src\\inner", 0, {}}));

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

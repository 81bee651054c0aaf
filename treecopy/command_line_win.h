// The program's command line on Windows, where a program receives it as one
// text: everything after the program's name must split into exactly two
// paths.
#pragma once
#include <string_view>

namespace treecopy {

// The exit status for a command line that is empty or does not hold exactly
// two paths.
inline constexpr int kStatusBadCommandLineWindows = -1;

// The text that follows the program's name in a full command line, found as
// the C run-time finds WinMain's command line: the name runs to the first
// blank, tab or other control character outside double quotes, and the
// blanks and tabs after it are skipped.
std::string_view ArgumentsText(std::string_view command_line);

// The program on a full command line (UTF-8): SplitCommandLine on the text
// after the program's name, then the copy. 0 when it held exactly two
// paths, whatever the copy achieved; kStatusBadCommandLineWindows with
// nothing touched otherwise.
int RunTreeCopyCommandLine(std::string_view command_line);

}  // namespace treecopy

// The Windows command line: the program's name, then the two paths.
#include "treecopy/command_line_win.h"

#include <string>
#include <string_view>
#include <vector>

#include "treecopy/tree_copy.h"

namespace treecopy {

std::string_view ArgumentsText(std::string_view command_line) {
  std::size_t i = 0;
  bool in_quote = false;
  while (i < command_line.size() &&
         (static_cast<unsigned char>(command_line[i]) > ' ' || in_quote)) {
    if (command_line[i] == '"') in_quote = !in_quote;
    ++i;
  }
  while (i < command_line.size() && (command_line[i] == ' ' || command_line[i] == '\t')) ++i;
  return command_line.substr(i);
}

int RunTreeCopyCommandLine(std::string_view command_line) {
  std::vector<std::string> arguments;
  if (!SplitCommandLine(ArgumentsText(command_line), arguments) || arguments.size() != 2) {
    return kStatusBadCommandLineWindows;
  }
  try {
    CopyTree(arguments[0], arguments[1]);
  } catch (...) {
    // Out of memory in the middle of a walk: what was copied stays, the
    // rest is skipped like any other failure.
  }
  return 0;
}

}  // namespace treecopy

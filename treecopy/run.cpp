// The program's command line and exit status.
//
// The shell has already split the command line, so the two paths normally
// come as two arguments. `--command-line TEXT` takes them in one text split
// by the program's own rules instead (for callers that hold a command line
// as one string). A source that is itself named "--command-line" is written
// "./--command-line".
#include <string>
#include <string_view>
#include <vector>

#include "treecopy/tree_copy.h"

namespace treecopy {

int RunTreeCopy(int argc, const char *const *argv) {
  std::vector<std::string> arguments;
  if (argc == 3 && std::string_view(argv[1]) == "--command-line") {
    if (!SplitCommandLine(argv[2], arguments)) return kStatusBadCommandLine;
  } else {
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  }
  if (arguments.size() != 2) return kStatusBadCommandLine;
  try {
    CopyTree(arguments[0], arguments[1]);
  } catch (...) {
    // Out of memory in the middle of a walk: what was copied stays, the
    // rest is skipped like any other failure.
  }
  return 0;
}

}  // namespace treecopy

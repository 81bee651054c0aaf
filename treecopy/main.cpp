// treecopy SOURCE DESTINATION
//
// Copies a file, or the contents of a directory tree, into DESTINATION,
// creating it level by level. Writes nothing, asks nothing; the exit status
// says only whether the command line was accepted (0) or not (255).
// `treecopy --version` (that one argument alone) prints "treecopy VERSION".
#include <cstdio>
#include <cstring>

#include "treecopy/fs.h"
#include "treecopy/tree_copy.h"

int main(int argc, char **argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("treecopy " KR460_VERSION);
    return 0;
  }
  treecopy::fs::PrepareProcess();
  try {
    return treecopy::RunTreeCopy(argc, argv);
  } catch (...) {
    // Only the arguments' own copies can fail here, before anything is touched.
    return treecopy::kStatusBadCommandLine;
  }
}

// treecopy SOURCE DESTINATION
//
// Copies a file, or the contents of a directory tree, into DESTINATION,
// creating it level by level. Writes nothing, asks nothing; the exit status
// says only whether the command line was accepted (0) or not (255).
#include "treecopy/fs.h"
#include "treecopy/tree_copy.h"

int main(int argc, char **argv) {
  treecopy::fs::PrepareProcess();
  try {
    return treecopy::RunTreeCopy(argc, argv);
  } catch (...) {
    // Only the arguments' own copies can fail here, before anything is touched.
    return treecopy::kStatusBadCommandLine;
  }
}

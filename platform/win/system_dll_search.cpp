// Linked into the programs (not the DLLs, whose host process decides): before
// anything else runs, DLLs loaded at run time are looked for in System32
// only, never in the program's folder, the current folder or PATH. A DLL
// loaded by its full path (a control module) is unaffected.
#include <windows.h>

namespace {

__attribute__((constructor(101))) void SearchSystemDllsOnly() {
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}  // namespace

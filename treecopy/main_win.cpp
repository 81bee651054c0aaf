// treecopy.exe SOURCE DESTINATION
//
// A windowed program that never opens a window: it writes nothing, asks
// nothing, and its exit status says only whether the command line was
// accepted (0) or not (-1). It reads its command line as the one text
// Windows gives it.
#include <windows.h>

#include <cwchar>
#include <string>

#include "treecopy/command_line_win.h"
#include "treecopy/fs.h"
#include "treecopy/win_text.h"

namespace {

// The command line as UTF-8; false when it holds an unpaired surrogate.
bool CommandLine(std::string &text) {
  const wchar_t *wide = GetCommandLineW();
  return treecopy::win::Narrow(wide, std::wcslen(wide), text);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  treecopy::fs::PrepareProcess();
  try {
    std::string text;
    if (!CommandLine(text)) return treecopy::kStatusBadCommandLineWindows;
    return treecopy::RunTreeCopyCommandLine(text);
  } catch (...) {
    // Only the command line's own copies can fail here, before anything is touched.
    return treecopy::kStatusBadCommandLineWindows;
  }
}

// treecopy.exe SOURCE DESTINATION
//
// A windowed program that never opens a window: it writes nothing, asks
// nothing, and its exit status says only whether the command line was
// accepted (0) or not (-1). It reads its command line as the one text
// Windows gives it. `treecopy.exe --version` (that one argument alone)
// writes "treecopy VERSION" to the standard output it was given, if any.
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

// Writes the version line to the inherited standard output (a windowed
// program has none of its own; without one nothing is written).
int PrintVersion() {
  static const char kLine[] = "treecopy " KR460_VERSION "\r\n";
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return 0;
  DWORD written = 0;
  WriteFile(out, kLine, sizeof kLine - 1, &written, nullptr);
  return 0;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  treecopy::fs::PrepareProcess();
  try {
    std::string text;
    if (!CommandLine(text)) return treecopy::kStatusBadCommandLineWindows;
    if (treecopy::ArgumentsText(text) == "--version") return PrintVersion();
    return treecopy::RunTreeCopyCommandLine(text);
  } catch (...) {
    // Only the command line's own copies can fail here, before anything is touched.
    return treecopy::kStatusBadCommandLineWindows;
  }
}

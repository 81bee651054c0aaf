// A console is the Windows terminal. Lines are redrawn in place with the
// same ANSI sequences as elsewhere, which a console follows once its
// virtual terminal processing is on; one that refuses it gets plain lines.
#include <windows.h>
#include <io.h>

#include "host/terminal.h"
#include "platform/win/wide_text.h"

namespace kr460::host {
namespace {

HANDLE ConsoleOf(FILE *stream) {
  const int fd = _fileno(stream);
  if (fd < 0) return INVALID_HANDLE_VALUE;
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  DWORD mode = 0;
  return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) ? h : INVALID_HANDLE_VALUE;
}

}  // namespace

bool IsTerminal(FILE *stream) { return ConsoleOf(stream) != INVALID_HANDLE_VALUE; }

bool LiveTerminal(FILE *stream, int *width, int *rows) {
  *width = 80;
  *rows = 24;
  const HANDLE h = ConsoleOf(stream);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD mode = 0;
  if (!GetConsoleMode(h, &mode)) return false;
  if (!(mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) &&
      !SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING))
    return false;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(h, &info)) {
    const int w = info.srWindow.Right - info.srWindow.Left + 1;
    const int r = info.srWindow.Bottom - info.srWindow.Top + 1;
    if (w > 0) *width = w;
    if (r > 0) *rows = r;
  }
  return true;
}

void WriteText(FILE *stream, const std::string &utf8) {
  const HANDLE console = ConsoleOf(stream);
  if (console == INVALID_HANDLE_VALUE) {
    std::fputs(utf8.c_str(), stream);
    return;
  }
  std::fflush(stream);
  const std::wstring wide = platform::Widen(utf8);
  DWORD written = 0;
  WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
}

}  // namespace kr460::host

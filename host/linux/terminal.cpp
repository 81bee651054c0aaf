#include "host/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace kr460::host {

bool IsTerminal(FILE *stream) {
  const int fd = fileno(stream);
  return fd >= 0 && isatty(fd);
}

bool LiveTerminal(FILE *stream, int *width, int *rows) {
  *width = 80;
  *rows = 24;
  if (!IsTerminal(stream)) return false;
  const char *term = std::getenv("TERM");
  if (term != nullptr && std::strcmp(term, "dumb") == 0) return false;
  struct winsize ws {};
  if (ioctl(fileno(stream), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) {
    *width = ws.ws_col;
    if (ws.ws_row > 0) *rows = ws.ws_row;
  }
  return true;
}

void WriteText(FILE *stream, const std::string &utf8) { std::fputs(utf8.c_str(), stream); }

}  // namespace kr460::host

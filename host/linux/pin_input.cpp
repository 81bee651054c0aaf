#include "host/pin_input.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "crypto/wipe.h"

namespace kr460::host {

bool ReadPinFromTerminal(const std::string &prompt, std::string *pin, std::string *error) {
  pin->clear();
  if (!isatty(STDIN_FILENO)) {
    *error = "standard input is not a terminal: give the PIN with --dev-pin-file FILE";
    return false;
  }
  pin->reserve(256);  // no reallocation leaves pieces of the PIN behind
  struct termios old {};
  if (tcgetattr(STDIN_FILENO, &old) != 0) {
    *error = "cannot switch the terminal's echo off";
    return false;
  }
  struct termios quiet = old;
  quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL));
  quiet.c_lflag |= ICANON;
  // Echo goes off before the prompt shows: what is typed after the prompt is
  // never echoed, nor thrown away with the input that came before it.
  if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) {
    *error = "cannot switch the terminal's echo off";
    return false;
  }
  std::fprintf(stderr, "%s", prompt.c_str());
  std::fflush(stderr);
  char c;
  bool ok = false, too_long = false;
  for (;;) {
    ssize_t r = read(STDIN_FILENO, &c, 1);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    if (c == '\n') {
      ok = !too_long;
      break;
    }
    // Never beyond the room reserved: the rest of the line is read and
    // dropped.
    if (pin->size() < pin->capacity())
      pin->push_back(c);
    else
      too_long = true;
  }
  c = 0;
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
  std::fprintf(stderr, "\n");
  if (!ok) {
    if (!pin->empty()) SecureWipe(pin->data(), pin->size());
    pin->clear();
    *error = too_long ? "the PIN entered is too long" : "no PIN was entered";
  }
  return ok;
}

}  // namespace kr460::host

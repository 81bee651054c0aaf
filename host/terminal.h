// Whether a standard stream is a terminal the user watches, and its size:
// per system (terminal.cpp here; win/terminal.cpp, the console).
#pragma once
#include <cstdio>

namespace kr460::host {

// True when `stream` is an interactive terminal (on Windows a console).
bool IsTerminal(FILE *stream);

// For a terminal that can redraw lines in place (ANSI cursor movement; not
// TERM=dumb): true, with its width and height in characters (80 and 24
// where it does not say). False for anything else.
bool LiveTerminal(FILE *stream, int *width, int *rows);

}  // namespace kr460::host

// Whether a standard stream is a terminal the user watches, and its size:
// per system (terminal.cpp here; win/terminal.cpp, the console).
#pragma once
#include <cstdio>
#include <string>

namespace kr460::host {

// True when `stream` is an interactive terminal (on Windows a console).
bool IsTerminal(FILE *stream);

// For a terminal that can redraw lines in place (ANSI cursor movement; not
// TERM=dumb): true, with its width and height in characters (80 and 24
// where it does not say). False for anything else.
bool LiveTerminal(FILE *stream, int *width, int *rows);

// Writes UTF-8 text: to a console as the characters it stands for
// (a console reads bytes in its own code page), elsewhere as its bytes.
void WriteText(FILE *stream, const std::string &utf8);

}  // namespace kr460::host

// Reading a developer PIN for `kr460 issue` and `kr460 reset`.
#pragma once
#include <string>

namespace kr460::host {

// Reads a PIN file: its bytes, one trailing newline ignored. Refused when the
// file is readable by group or others, or is not a regular file.
bool ReadPinFile(const std::string &path, std::string *pin, std::string *error);

// Prompts on standard error and reads one line from the terminal on standard
// input with echo off. Fails when standard input is not a terminal.
bool ReadPinFromTerminal(const std::string &prompt, std::string *pin, std::string *error);

}  // namespace kr460::host

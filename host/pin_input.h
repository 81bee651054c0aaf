// Reading a developer PIN for `kr460 issue` and `kr460 reset`.
#pragma once
#include <string>

namespace kr460::host {

// Reads a PIN file (pin_file.cpp): its bytes, one trailing newline (on
// Windows also "\r\n") ignored. Refused when the file is not a regular file,
// is larger than 256 bytes, or is open to other users (group or others; on
// Windows other accounts).
bool ReadPinFile(const std::string &path, std::string *pin, std::string *error);

// Prompts on standard error and reads one line from the terminal (on
// Windows the console) on standard input with echo off. Fails when standard
// input is not one. Per system: pin_input.cpp, win/pin_input.cpp.
bool ReadPinFromTerminal(const std::string &prompt, std::string *pin, std::string *error);

}  // namespace kr460::host

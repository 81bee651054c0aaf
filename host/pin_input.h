// Reading a developer PIN for `kr460 issue` and `kr460 reset`; PIN files
// are read by platform/pin_file.h.
#pragma once
#include <string>

namespace kr460::host {

// Prompts on standard error and reads one line from the terminal (on
// Windows the console) on standard input with echo off. Fails when standard
// input is not one. Per system: pin_input.cpp, win/pin_input.cpp.
bool ReadPinFromTerminal(const std::string &prompt, std::string *pin, std::string *error);

}  // namespace kr460::host

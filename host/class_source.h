// Where the hosts get their control classes and how they set up their
// standard streams: per operating system (class_source.cpp here, through the
// module files; win/class_source.cpp on Windows, through COM).
#pragma once
#include <memory>
#include <string>

#include "host/control.h"
#include "platform/settings.h"

namespace kr460::host {

// The resolver the script host and the native host create controls with;
// null with a reason when none can be made.
std::unique_ptr<ClassResolver> MakeClassResolver(const platform::Settings &settings,
                                                 std::string *error);

// Puts a standard stream descriptor into binary mode, so that no byte of a
// frame or a line is translated (a no-op where streams are always binary).
// False when the mode cannot be set.
bool UseBinaryMode(int fd);

}  // namespace kr460::host

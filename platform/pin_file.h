// PIN files on every system: a private small file (small_file.h: on Linux
// closed to group and others, on Windows by its DACL to other accounts)
// whose bytes are the PIN but for one trailing line end.
#pragma once
#include <string>

namespace kr460::platform {

// Reads the PIN file at `path` (`what` names it in messages: "the PIN
// file") into *pin: its bytes, one trailing "\n" (on Windows also "\r\n")
// ignored. Refused, with the reason in *why, when it is missing, not a
// regular file, larger than 256 bytes or open to other users. The PIN is
// never part of a message; the caller wipes *pin.
bool ReadPinFile(const std::string &path, const char *what, std::string *pin, std::string *why);

}  // namespace kr460::platform

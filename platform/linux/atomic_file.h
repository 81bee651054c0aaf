// Writing a file whole, so that a reader sees the old file or the new one
// and never half of one, and the directories it goes in (Linux; the
// registration files and the browser manifests use it).
#pragma once
#include <sys/types.h>

#include <string>

namespace kr460::platform {

// Creates dir and whatever parents it lacks (mode 0755). false with a
// message: "DIR exists and is not a directory" or "cannot create DIR: WHY".
bool MakeDirectories(const std::string &dir, std::string *error);

// Writes content to path through a fresh temporary file of our own beside
// it (never one that someone placed there), with the given mode, synced to
// disk, then renamed over path. false with "cannot write PATH: WHY"; the
// temporary file is gone then and path untouched.
bool WriteFileAtomically(const std::string &path, const std::string &content, mode_t mode,
                         std::string *error);

}  // namespace kr460::platform

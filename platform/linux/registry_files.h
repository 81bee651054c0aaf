// Files of the class registration directory.
#pragma once
#include <string>

namespace kr460::platform {

// Writes `content` to dir/name through a temporary file and a rename, so a
// reader never sees half a file; creates dir (and its parents, mode 0755)
// when missing. false with a message on failure.
bool WriteRegistryFile(const std::string &dir, const std::string &name, const std::string &content,
                       std::string *error);

// Removes dir/name. *existed tells whether there was one; false with a
// message when it exists and cannot be removed.
bool RemoveRegistryFile(const std::string &dir, const std::string &name, bool *existed,
                        std::string *error);

// Reads dir/name whole; false when it cannot be read, is not a regular file
// or is larger than 16 KiB (a FIFO or device there fails at once).
bool ReadRegistryFile(const std::string &dir, const std::string &name, std::string *content);

}  // namespace kr460::platform

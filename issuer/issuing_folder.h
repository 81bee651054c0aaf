// The issuing folder (the folder of this module itself), its path in a
// buffer of the fixed path size, and the one check of the folder and its
// eight files that every way of issuing goes through.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/checked_folder.h"

namespace kr460::issuer {

// Room for a path and its terminator. A module path, or an issuing file
// path, that does not fit is refused, never cut short.
inline constexpr std::size_t kPathSize = 260;

struct IssuingFolder {
  char path[kPathSize];  // without a trailing separator ("" for the root)
  std::size_t length;
};

// The folder of the module that holds this code (not the host program's nor
// the current directory). False when the module's path cannot be read or
// does not fit in kPathSize.
bool FindIssuingFolder(IssuingFolder *folder);

// A folder named by its path (no trailing separator). False when it does
// not fit in kPathSize with a separator and an issuing file's name after it.
bool MakeIssuingFolder(const char *path, std::size_t length, IssuingFolder *folder);

// A CheckedFolder that names itself "issuing folder" and its files "issuing
// file" in messages.
class IssuingFiles : public platform::CheckedFolder {
 public:
  IssuingFiles() : CheckedFolder("issuing folder", "issuing file") {}
};

// Opens and checks the folder at `path` (platform/checked_folder.h) and
// checks each of the eight issuing files in it. False with a message naming
// the folder or the file and the rule it breaks (a missing file included).
// *bytes: what the eight loads put on a token (each file, or its first
// 64 KiB).
bool OpenIssuingFiles(const std::string &path, IssuingFiles *files, uint64_t *bytes,
                      std::string *why);

}  // namespace kr460::issuer

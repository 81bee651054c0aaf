// The issuing folder (the folder of this module itself) and the paths of the
// issuing files in it, in buffers of the fixed path size.
#pragma once
#include <cstddef>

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

// folder + "/" (on Windows "\\") + name into out (zero-filled, kPathSize
// bytes). False when it would not fit; out is then all zero.
bool DataFilePath(const IssuingFolder &folder, const char *name, char (&out)[kPathSize]);

}  // namespace kr460::issuer

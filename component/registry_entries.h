// The entries a class's registration writes below the classes root, the
// same for the registration files of the Linux form and for the Windows
// registry: the ProgID and the version-independent ProgID with their CLSID
// (and CurVer), and the CLSID's key with ProgID, VersionIndependentProgID,
// Programmable, InprocServer32 (the module's path, ThreadingModel),
// Control, Insertable, ToolboxBitmap32 (the module's bitmap 102),
// MiscStatus with its aspect 1, TypeLib and Version.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "kr460/automation.h"

namespace kr460::component {

struct RegistryKey {
  std::string path;  // below the classes root: "CLSID\\{...}\\InprocServer32"
  std::vector<std::pair<std::string, std::string>> values;  // name ("" = default), data
  bool operator==(const RegistryKey &) const = default;
};

// Every entry of a class's registration, with the module's absolute path,
// parents before their subkeys.
std::vector<RegistryKey> RegistrationEntries(const KRTypeInfo &info,
                                             const std::string &module_path);

}  // namespace kr460::component

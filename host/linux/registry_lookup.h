// Reading the class registrations that the control modules write: ProgID ->
// CLSID -> module path.
#pragma once
#include <string>
#include <vector>

namespace kr460::host {

struct Registration {
  std::string clsid;   // "{...}"
  std::string module;  // InprocServer32: the module's absolute path
  std::string file;    // the registration file that holds it
};

// Looks `progid` (versioned or version-independent) up in the registry
// directories, in order. False when no directory has it.
bool LookupRegistration(const std::vector<std::string> &dirs, const std::string &progid,
                        Registration *out);

}  // namespace kr460::host

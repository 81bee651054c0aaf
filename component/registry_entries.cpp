/*
 * Builds the registration key list for one class from its type information and module path: five
 * keys for the two ProgIDs, then the CLSID key and its subkeys. It touches no registry or file,
 * and the text fields of info must be non-null because each becomes a std::string.
 */
#include "component/registry_entries.h"

#include "component/guid.h"

namespace kr460::component {

std::vector<RegistryKey> RegistrationEntries(const KRTypeInfo &info,
                                             const std::string &module_path) {
  const std::string clsid = FormatGuid(info.clsid);
  const std::string name = info.coclass_help;
  const std::string progid = info.progid;
  const std::string vi = info.version_independent_progid;
  const std::string base = "CLSID\\" + clsid;
  // Major 1 and minor 0 give "1.0", in decimal.
  const std::string version =
      std::to_string(info.typelib_major) + "." + std::to_string(info.typelib_minor);
  // Programmable, Control and Insertable carry no values: the presence of the key is the whole
  // entry.
  return {
      {progid, {{"", name}}},
      {progid + "\\CLSID", {{"", clsid}}},
      {vi, {{"", name}}},
      {vi + "\\CLSID", {{"", clsid}}},
      {vi + "\\CurVer", {{"", progid}}},
      {base, {{"", name}}},
      {base + "\\ProgID", {{"", progid}}},
      {base + "\\VersionIndependentProgID", {{"", vi}}},
      {base + "\\Programmable", {}},
      {base + "\\InprocServer32", {{"", module_path}, {"ThreadingModel", info.threading_model}}},
      {base + "\\Control", {}},
      {base + "\\Insertable", {}},
      {base + "\\ToolboxBitmap32", {{"", module_path + ", 102"}}},
      {base + "\\MiscStatus", {{"", "0"}}},
      {base + "\\MiscStatus\\1", {{"", "131473"}}},
      {base + "\\TypeLib", {{"", FormatGuid(info.libid)}}},
      {base + "\\Version", {{"", version}}},
  };
}

}  // namespace kr460::component

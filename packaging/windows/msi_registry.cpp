// msi_registry CONTROL FILE_ID DIR_ID VIEW: the registry rows of a control's
// machine-wide registration as WiX elements (an <Include> for kr460.wxs), so
// that the MSI writes what `regsvr32` writes, from the same entries
// (component/registry_entries.h) and the control's identity (its public
// header, through the framework's ControlTypeInfo). Built for the build
// machine and run at build time.
//
//   CONTROL  KR460App or KeyIssuer
//   FILE_ID  the MSI File id of the control's DLL: the module's path is
//            "[#FILE_ID]", the installed file's full path
//   DIR_ID   the MSI Directory id of its folder (HELPDIR; the installer's
//            folder paths end in "\", which the system's own does not)
//   VIEW     64: the class (HKLM\Software\Classes), its type library and
//            its interface; 32: the interface again in the 32-bit view,
//            where the system's type library registration also enters it
//            (its first row is the key path of the component that holds them)
//
// The type library's rows are those that oleaut32's RegisterTypeLib writes
// for the module's embedded library: TypeLib\{LIBID}\MAJOR.MINOR (its help
// string) with \LCID\win64 (the module), FLAGS (8: it has a disk image) and
// HELPDIR (the module's folder); Interface\{IID} (its name) with
// ProxyStubClsid and ProxyStubClsid32 (the automation marshaller) and
// TypeLib ({LIBID}, Version).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "component/guid.h"
#include "component/identity.h"
#include "component/registry_entries.h"
#include "kr460/keyissuer.h"
#include "kr460/kr460app.h"

namespace {

using kr460::component::MethodRow;
using kr460::component::RegistryKey;

// Registration uses no method: one placeholder row stands for the table.
constexpr MethodRow kNoMethods[] = {{1, "", "", 0, {}, nullptr}};
constexpr char kApp[] = KR460APP_PROJECT;
constexpr char kIssuer[] = KEYISSUER_PROJECT;
constexpr KRTypeInfo kAppInfo = kr460::component::ControlTypeInfo<kApp, kNoMethods>(
    KR460APP_MODULE_VERSION, KR460APP_TYPELIB_NAME, KR460APP_CLSID_TEXT, KR460APP_IID_TEXT,
    KR460APP_LIBID_TEXT);
constexpr KRTypeInfo kIssuerInfo = kr460::component::ControlTypeInfo<kIssuer, kNoMethods>(
    KEYISSUER_MODULE_VERSION, KEYISSUER_TYPELIB_NAME, KEYISSUER_CLSID_TEXT, KEYISSUER_IID_TEXT,
    KEYISSUER_LIBID_TEXT);
static_assert(kr460::component::IdentityAgrees(kAppInfo, GUID KR460APP_CLSID_INIT, KR460APP_PROGID,
                                               KR460APP_VERSION_INDEPENDENT_PROGID));
static_assert(kr460::component::IdentityAgrees(kIssuerInfo, GUID KEYISSUER_CLSID_INIT,
                                               KEYISSUER_PROGID,
                                               KEYISSUER_VERSION_INDEPENDENT_PROGID));

constexpr char kAutomationMarshaller[] = "{00020424-0000-0000-C000-000000000046}";

// Text for an XML attribute; MSI's formatting brackets are the caller's.
std::string Xml(const std::string &text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::vector<RegistryKey> InterfaceKeys(const KRTypeInfo &info) {
  const std::string iid = "Interface\\" + kr460::component::FormatGuid(info.iid);
  const std::string version =
      std::to_string(info.typelib_major) + "." + std::to_string(info.typelib_minor);
  return {
      {iid, {{"", info.interface_name}}},
      {iid + "\\ProxyStubClsid", {{"", kAutomationMarshaller}}},
      {iid + "\\ProxyStubClsid32", {{"", kAutomationMarshaller}}},
      {iid + "\\TypeLib", {{"", kr460::component::FormatGuid(info.libid)}, {"Version", version}}},
  };
}

std::vector<RegistryKey> TypeLibraryKeys(const KRTypeInfo &info, const std::string &module,
                                         const std::string &folder) {
  const std::string base = "TypeLib\\" + kr460::component::FormatGuid(info.libid) + "\\" +
                           std::to_string(info.typelib_major) + "." +
                           std::to_string(info.typelib_minor);
  return {
      {base, {{"", info.typelib_help}}},
      {base + "\\" + std::to_string(info.typelib_lcid) + "\\win64", {{"", module}}},
      {base + "\\FLAGS", {{"", "8"}}},
      {base + "\\HELPDIR", {{"", folder}}},
  };
}

// One key's rows below HKLM\Software\Classes; a key without values gets
// the row that creates it at installation and deletes it at removal ("*"). The
// first row printed with key_path set is its component's key path.
void Print(const RegistryKey &k, bool &key_path) {
  const std::string key = Xml("Software\\Classes\\" + k.path);
  const char *mark = key_path ? " KeyPath=\"yes\"" : "";
  key_path = false;
  if (k.values.empty()) {
    std::printf(
        "  <RegistryValue Root=\"HKLM\" Key=\"%s\" Name=\"*\" Type=\"string\" Value=\"\"/>\n",
        key.c_str());
    return;
  }
  for (const auto &[name, data] : k.values) {
    if (name.empty()) {
      std::printf("  <RegistryValue Root=\"HKLM\" Key=\"%s\" Type=\"string\" Value=\"%s\"%s/>\n",
                  key.c_str(), Xml(data).c_str(), mark);
      mark = "";
    } else {
      std::printf(
          "  <RegistryValue Root=\"HKLM\" Key=\"%s\" Name=\"%s\" Type=\"string\" Value=\"%s\"/>\n",
          key.c_str(), Xml(name).c_str(), Xml(data).c_str());
    }
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 5 || (std::strcmp(argv[4], "64") != 0 && std::strcmp(argv[4], "32") != 0)) {
    std::fprintf(stderr, "usage: msi_registry KR460App|KeyIssuer FILE_ID DIR_ID 64|32\n");
    return 2;
  }
  const KRTypeInfo *info = std::strcmp(argv[1], kApp) == 0      ? &kAppInfo
                           : std::strcmp(argv[1], kIssuer) == 0 ? &kIssuerInfo
                                                                : nullptr;
  if (info == nullptr) {
    std::fprintf(stderr, "msi_registry: no control %s\n", argv[1]);
    return 2;
  }
  // The installed file's full path, and its folder.
  const std::string module = std::string("[#") + argv[2] + "]";
  const std::string folder = std::string("[") + argv[3] + "]";
  std::vector<RegistryKey> keys;
  if (std::strcmp(argv[4], "64") == 0) {
    keys = kr460::component::RegistrationEntries(*info, module);
    for (RegistryKey &k : TypeLibraryKeys(*info, module, folder)) keys.push_back(std::move(k));
  }
  for (RegistryKey &k : InterfaceKeys(*info)) keys.push_back(std::move(k));
  std::printf(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!-- Written by msi_registry (%s, %s-bit "
      "view). -->\n<Include>\n",
      argv[1], argv[4]);
  // The 32-bit view's rows have a component of their own, without a file.
  bool key_path = std::strcmp(argv[4], "32") == 0;
  for (const RegistryKey &k : keys) Print(k, key_path);
  std::printf("</Include>\n");
  return 0;
}

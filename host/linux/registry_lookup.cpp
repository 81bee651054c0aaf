#include "host/linux/registry_lookup.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "component/linux/registration.h"
#include "platform/linux/registry_files.h"

namespace kr460::host {
namespace {

// Registry key names compare without regard to ASCII case.
bool SameKey(const std::string &a, const std::string &b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

const std::string *DefaultValue(const std::vector<component::RegistryKey> &keys,
                                const std::string &path) {
  for (const auto &k : keys)
    if (SameKey(k.path, path))
      for (const auto &[name, data] : k.values)
        if (name.empty()) return &data;
  return nullptr;
}

bool ReadFile(const std::filesystem::path &p, std::string *out) {
  return platform::ReadRegistryFile(p.parent_path().string(), p.filename().string(), out);
}

}  // namespace

bool LookupRegistration(const std::vector<std::string> &dirs, const std::string &progid,
                        Registration *out) {
  for (const std::string &dir : dirs) {
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    for (const auto &e : std::filesystem::directory_iterator(dir, ec))
      if (e.path().extension() == ".reg") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const auto &f : files) {
      std::string text;
      std::vector<component::RegistryKey> keys;
      if (!ReadFile(f, &text) || !component::ParseRegistrationFile(text, &keys)) continue;
      const std::string *clsid = DefaultValue(keys, progid + "\\CLSID");
      if (!clsid) continue;
      const std::string *module = DefaultValue(keys, "CLSID\\" + *clsid + "\\InprocServer32");
      if (!module || module->empty() || (*module)[0] != '/') continue;
      *out = {*clsid, *module, f.string()};
      return true;
    }
  }
  return false;
}

}  // namespace kr460::host

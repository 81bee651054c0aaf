#include "component/linux/registration.h"

#include "component/guid.h"
#include "platform/module_path.h"
#include "platform/linux/registry_files.h"
#include "platform/settings.h"

namespace kr460::component {
namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
constexpr std::string_view kRoot = "HKEY_CLASSES_ROOT\\";

std::string Quote(const std::string &s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Reads a quoted text at s[*pos]; moves *pos past it.
bool Unquote(std::string_view s, size_t *pos, std::string *out) {
  if (*pos >= s.size() || s[*pos] != '"') return false;
  out->clear();
  for (size_t i = *pos + 1; i < s.size(); ++i) {
    if (s[i] == '\\') {
      if (++i >= s.size()) return false;
      *out += s[i];
    } else if (s[i] == '"') {
      *pos = i + 1;
      return true;
    } else {
      *out += s[i];
    }
  }
  return false;
}

bool HasControlCharacter(const std::string &s) {
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

}  // namespace

std::string FormatRegistrationFile(const std::vector<RegistryKey> &keys) {
  std::string out(kHeader);
  out += "\n";
  for (const RegistryKey &k : keys) {
    out += "\n[";
    out += kRoot;
    out += k.path + "]\n";
    for (const auto &[name, data] : k.values)
      out += (name.empty() ? std::string("@") : Quote(name)) + "=" + Quote(data) + "\n";
  }
  return out;
}

bool ParseRegistrationFile(std::string_view text, std::vector<RegistryKey> *keys) {
  keys->clear();
  bool header = false;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    if (!header) {
      if (line != kHeader) return false;
      header = true;
      continue;
    }
    if (line.front() == '[') {
      if (line.back() != ']' || line.substr(1, kRoot.size()) != kRoot) return false;
      keys->push_back(
          {std::string(line.substr(1 + kRoot.size(), line.size() - 2 - kRoot.size())), {}});
      continue;
    }
    if (keys->empty()) return false;
    std::string name, data;
    size_t pos = 0;
    if (line.front() == '@') {
      pos = 1;
    } else if (!Unquote(line, &pos, &name)) {
      return false;
    }
    if (pos >= line.size() || line[pos] != '=') return false;
    ++pos;
    if (!Unquote(line, &pos, &data) || pos != line.size()) return false;
    keys->back().values.emplace_back(std::move(name), std::move(data));
  }
  return header;
}

std::string RegistrationFileName(const KRTypeInfo &info) { return FormatGuid(info.clsid) + ".reg"; }

HRESULT RegisterClassFile(const KRTypeInfo &info, const void *module_address) {
  platform::Settings settings;
  std::string error;
  if (!platform::LoadSettings(&settings, &error) || settings.registry.empty())
    return SELFREG_E_CLASS;
  std::string path = platform::ModulePath(module_address);
  // A path that would break the file's lines is refused rather than written.
  if (path.empty() || HasControlCharacter(path)) return SELFREG_E_CLASS;
  std::string content = FormatRegistrationFile(RegistrationEntries(info, path));
  if (!platform::WriteRegistryFile(settings.registry, RegistrationFileName(info), content, &error))
    return SELFREG_E_CLASS;
  return S_OK;
}

HRESULT UnregisterClassFile(const KRTypeInfo &info) {
  platform::Settings settings;
  std::string error;
  if (!platform::LoadSettings(&settings, &error) || settings.registry.empty())
    return SELFREG_E_CLASS;
  bool existed = false;
  if (!platform::RemoveRegistryFile(settings.registry, RegistrationFileName(info), &existed,
                                    &error))
    return SELFREG_E_CLASS;
  return S_OK;
}

}  // namespace kr460::component

// What a native messaging host manifest must say for the kr460 extension to
// reach kr460: the host's name, a program, and the extension's ID as the
// project ships it (extension_id.h). The same on every system.
#include <nlohmann/json.hpp>

#include "host/browser_manifest.h"
#include "host/doctor.h"

namespace kr460::host::doctor {

std::string ManifestProblem(const std::string &text, bool firefox_form, std::string *program) {
  const nlohmann::json m = nlohmann::json::parse(text, nullptr, false);
  if (m.is_discarded() || !m.is_object()) return "it is not a JSON object";
  if (m.value("name", std::string()) != kNativeHostName)
    return std::string("it does not name the host ") + kNativeHostName;
  if (!m.contains("path") || !m["path"].is_string() || m["path"].get<std::string>().empty())
    return "it names no program (\"path\")";
  *program = m["path"].get<std::string>();
  const ManifestForm form = firefox_form ? ManifestForm::kFirefox : ManifestForm::kChromium;
  const std::string id = ExtensionIdFor(form);
  const char *field = firefox_form ? "allowed_extensions" : "allowed_origins";
  const std::string want = firefox_form ? id : "chrome-extension://" + id + "/";
  if (m.contains(field) && m[field].is_array())
    for (const auto &entry : m[field])
      if (entry.is_string() && entry.get<std::string>() == want) return {};
  return std::string("its ") + field + " does not hold the kr460 extension's ID " + want;
}

}  // namespace kr460::host::doctor

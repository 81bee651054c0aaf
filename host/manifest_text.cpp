// The manifest's text and the extension's IDs: the same on every system.
#include <nlohmann/json.hpp>

#include "host/browser_manifest.h"
#include "host/extension_id.h"

namespace kr460::host {

// Every form other than kFirefox gets kExtensionId, so a new ManifestForm falls into that group
// unless it is given its own case.
std::string ExtensionIdFor(ManifestForm form) {
  return form == ManifestForm::kFirefox ? kGeckoExtensionId : kExtensionId;
}

std::string ManifestText(const std::string &launcher, ManifestForm form,
                         const std::string &extension_id) {
  // ordered_json keeps the keys in the order written here, where plain json would sort them by
  // name.
  nlohmann::ordered_json m = {
      {"name", kNativeHostName},
      {"description", "KR460 tokens for web pages (kr460 native-host)"},
      {"path", launcher},
      {"type", "stdio"},
  };
  // The braces around the single string make it a one-element array, so either key holds a list.
  if (form == ManifestForm::kFirefox)
    m["allowed_extensions"] = {extension_id};
  else
    m["allowed_origins"] = {"chrome-extension://" + extension_id + "/"};
  return m.dump(2) + "\n";
}

}  // namespace kr460::host

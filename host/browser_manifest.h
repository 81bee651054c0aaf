// The native messaging host manifest (org.kr460.host.json) and its launcher.
#pragma once
#include <string>
#include <vector>

namespace kr460::host {

inline constexpr const char *kNativeHostName = "org.kr460.host";

// How a browser's manifest admits the extension: Chromium and Chrome by its
// origin (allowed_origins), Firefox by its ID (allowed_extensions). Firefox
// refuses a manifest that carries allowed_origins too, so every browser gets
// a file of its own form.
enum class ManifestForm { kChromium, kFirefox };

// Where one browser looks for host manifests.
struct ManifestPlace {
  std::string browser;  // "chromium", "chrome" or "firefox"
  ManifestForm form = ManifestForm::kChromium;
  std::string manifest_dir;  // the folder the browser reads
  std::string launcher;      // absolute path of the launcher script
};

// The browsers install-browser-host knows, in the order it serves them.
const std::vector<std::string> &KnownBrowsers();

// The places for `browser` (one of KnownBrowsers(), or "" or "all" for every
// one): the user's own (under `home`, `xdg_data_home` for the launcher), or
// the system's.
std::vector<ManifestPlace> ManifestPlaces(const std::string &browser, bool system,
                                          const std::string &home,
                                          const std::string &xdg_config_home,
                                          const std::string &xdg_data_home,
                                          const std::string &libexec_dir);
// The place for a Chromium or Chrome started with --user-data-dir=DIR.
ManifestPlace UserDataDirPlace(const std::string &dir);

// The browsers that are on this machine: a program of theirs on `path` (a
// PATH-style list), or, for the user's own install (`system` false), their
// folder of user data under `home` / `xdg_config_home`.
std::vector<std::string> BrowsersFound(bool system, const std::string &path,
                                       const std::string &home, const std::string &xdg_config_home);

// The extension's ID as the manifest of `form` names it.
std::string ExtensionIdFor(ManifestForm form);

// The manifest's JSON text.
std::string ManifestText(const std::string &launcher, ManifestForm form,
                         const std::string &extension_id);
// The launcher: a shell script that runs `<kr460> native-host` with the
// browser's arguments and environment.
std::string LauncherText(const std::string &kr460_path);

// Writes the launcher (0755) and the manifest (0644), each atomically,
// creating directories as needed. Returns false with a reason.
bool InstallManifest(const ManifestPlace &place, const std::string &kr460_path,
                     const std::string &extension_id, std::string *error);
// Removes the manifest and, when `remove_launcher`, the launcher that
// InstallManifest wrote; a file that is missing is not an error, a launcher
// that is not ours is left alone.
bool UninstallManifest(const ManifestPlace &place, bool remove_launcher, std::string *error);

// <manifest_dir>/org.kr460.host.json
std::string ManifestPath(const ManifestPlace &place);

}  // namespace kr460::host

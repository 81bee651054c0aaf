// The native messaging host manifest (org.kr460.host.json) and its launcher.
#pragma once
#include <string>
#include <vector>

namespace kr460::host {

inline constexpr const char *kNativeHostName = "org.kr460.host";

// Where one browser looks for host manifests.
struct ManifestPlace {
  std::string manifest_dir;  // .../NativeMessagingHosts or a system directory
  std::string launcher;      // absolute path of the launcher script
};

// The places for `browser` ("chromium", "chrome" or "" for both): the user's
// own (under `home`, `xdg_data_home` for the launcher), or the system's.
std::vector<ManifestPlace> ManifestPlaces(const std::string &browser, bool system,
                                          const std::string &home,
                                          const std::string &xdg_config_home,
                                          const std::string &xdg_data_home,
                                          const std::string &libexec_dir);
// The place for a browser started with --user-data-dir=DIR.
ManifestPlace UserDataDirPlace(const std::string &dir);

// The manifest's JSON text.
std::string ManifestText(const std::string &launcher, const std::string &extension_id);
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

/*
 * Works out where each browser looks for its native messaging manifest, and writes or removes that
 * manifest and the launcher it names. The table kBrowsers drives both detection and placement:
 * BrowsersFound picks names, ManifestPlaces turns them into paths, and InstallManifest and
 * UninstallManifest act on one such place. Several places can share a launcher, so the caller
 * decides whether removing a manifest may take the launcher too.
 */
#include "host/browser_manifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "host/extension_id.h"
#include "platform/linux/atomic_file.h"

namespace kr460::host {
namespace {

// UninstallManifest looks for this text before it deletes a launcher; if it changes, launchers
// written with the earlier text are left in place.
constexpr const char *kLauncherMark = "# kr460 native messaging host launcher";

// "/a/b" gives "/a", "/a" gives "/" and a bare "a" gives ".", so the result is never empty.
std::string Parent(const std::string &path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Fails only when the file cannot be opened; an empty file gives an empty text and true.
bool ReadSmallFile(const std::string &path, std::string *out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  *out = ss.str();
  return true;
}

// A file that is already gone counts as removed, so uninstalling twice succeeds.
bool RemoveIf(const std::string &path, std::string *error) {
  if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    *error = "cannot remove " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// Quotes a path for sh: inside single quotes everything is literal but the
// quote itself, written as '\''.
std::string ShellQuote(const std::string &s) {
  // The path it's becomes 'it'\''s': close the quotes, add an escaped quote, open them again.
  std::string q = "'";
  for (char c : s) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

bool Exists(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

bool OnPath(const std::string &path, const std::string &program) {
  size_t at = 0;
  for (;;) {
    size_t colon = path.find(':', at);
    // For "/usr/bin:/bin" the first colon is at 8, giving "/usr/bin"; the search goes on at 9 and
    // finds no colon, so the rest, "/bin", is the last entry.
    std::string dir = path.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
    // An empty or relative entry would make the answer depend on the
    // current folder: only absolute ones count.
    if (!dir.empty() && dir[0] == '/') {
      std::string file = dir + "/" + program;
      struct stat st {};
      // A folder can pass the X_OK test as well, hence the check for a regular file.
      if (stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(file.c_str(), X_OK) == 0)
        return true;
    }
    if (colon == std::string::npos) return false;
    at = colon + 1;
  }
}

struct Browser {
  const char *name;
  ManifestForm form;
  const char *programs[2];
  // A file the browser itself makes in the user's data (never one that
  // install-browser-host makes), relative to the user's config folder, or
  // to HOME with a leading "~/".
  const char *user_data;
  const char *user_dir;    // where the user's manifest goes, relative likewise
  const char *system_dir;  // absolute
};

// The order here is the order of every list built below, and the names are what --browser is
// compared with.
const Browser kBrowsers[] = {
    {"chromium",
     ManifestForm::kChromium,
     {"chromium", "chromium-browser"},
     "chromium/Local State",
     "chromium/NativeMessagingHosts",
     "/etc/chromium/native-messaging-hosts"},
    {"chrome",
     ManifestForm::kChromium,
     {"google-chrome", "google-chrome-stable"},
     "google-chrome/Local State",
     "google-chrome/NativeMessagingHosts",
     "/etc/opt/chrome/native-messaging-hosts"},
    {"firefox",
     ManifestForm::kFirefox,
     {"firefox", "firefox-esr"},
     "~/.mozilla/firefox",
     "~/.mozilla/native-messaging-hosts",
     "/usr/lib/mozilla/native-messaging-hosts"},
};

std::string UserPath(const char *rel, const std::string &home, const std::string &config) {
  std::string r = rel;
  // Dropping only the "~" keeps the slash: with home "/home/u", "~/.mozilla" becomes
  // "/home/u/.mozilla".
  if (r.rfind("~/", 0) == 0) return home + r.substr(1);
  return config + "/" + r;
}

// An XDG base directory value counts only when it is absolute; a relative
// one is ignored, as the XDG base directory rules say.
std::string XdgOr(const std::string &value, const std::string &fallback) {
  return !value.empty() && value[0] == '/' ? value : fallback;
}

std::string ConfigDir(const std::string &home, const std::string &xdg_config_home) {
  return XdgOr(xdg_config_home, home + "/.config");
}

}  // namespace

const std::vector<std::string> &KnownBrowsers() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v;
    for (const Browser &b : kBrowsers) v.push_back(b.name);
    return v;
  }();
  return names;
}

std::vector<std::string> BrowsersFound(bool system, const std::string &path,
                                       const std::string &home,
                                       const std::string &xdg_config_home) {
  std::string config = ConfigDir(home, xdg_config_home);
  std::vector<std::string> out;
  for (const Browser &b : kBrowsers) {
    // One user's data says nothing about a system-wide install, so it counts only for a user's
    // own; an empty home would make the paths start at the root directory.
    bool found = OnPath(path, b.programs[0]) || OnPath(path, b.programs[1]) ||
                 (!system && !home.empty() && Exists(UserPath(b.user_data, home, config)));
    if (found) out.push_back(b.name);
  }
  return out;
}

std::string ManifestPath(const ManifestPlace &p) {
  return p.manifest_dir + "/" + kNativeHostName + ".json";
}

// An empty name or "all" gives every browser; a name not in the table gives an empty list, not an
// error.
std::vector<ManifestPlace> ManifestPlaces(const std::string &browser, bool system,
                                          const std::string &home,
                                          const std::string &xdg_config_home,
                                          const std::string &xdg_data_home,
                                          const std::string &libexec_dir) {
  std::string config = ConfigDir(home, xdg_config_home);
  std::string data = XdgOr(xdg_data_home, home + "/.local/share");
  // The launcher does not depend on the browser, so all places of one scope share it.
  std::string launcher =
      system ? libexec_dir + "/kr460/kr460-native-host" : data + "/kr460/kr460-native-host";
  std::vector<ManifestPlace> out;
  for (const Browser &b : kBrowsers)
    if (browser.empty() || browser == "all" || browser == b.name)
      out.push_back(
          {b.name, b.form, system ? b.system_dir : UserPath(b.user_dir, home, config), launcher});
  return out;
}

ManifestPlace UserDataDirPlace(const std::string &dir) {
  std::string d = dir;
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  // This launcher lies beside its manifest, so it is not shared with the usual places.
  return {"chromium", ManifestForm::kChromium, d + "/NativeMessagingHosts",
          d + "/NativeMessagingHosts/kr460-native-host"};
}

std::string LauncherText(const std::string &kr460_path) {
  // exec replaces the shell, so the browser's pipes lead straight to kr460, and "$@" hands on the
  // browser's arguments unchanged.
  return std::string("#!/bin/sh\n") + kLauncherMark + "\n" + "exec " + ShellQuote(kr460_path) +
         " native-host \"$@\"\n";
}

bool InstallManifest(const ManifestPlace &place, const std::string &kr460_path,
                     const std::string &extension_id, std::string *error) {
  if (place.launcher.empty() || place.launcher[0] != '/') {
    *error = "the launcher path must be absolute";
    return false;
  }
  // The launcher is written before the manifest that names it, so a browser never finds a manifest
  // whose launcher is still to come. The first failure stops the chain and leaves what was already
  // written.
  return platform::MakeDirectories(Parent(place.launcher), error) &&
         platform::WriteFileAtomically(place.launcher, LauncherText(kr460_path), 0755, error) &&
         platform::MakeDirectories(place.manifest_dir, error) &&
         platform::WriteFileAtomically(ManifestPath(place),
                                       ManifestText(place.launcher, place.form, extension_id), 0644,
                                       error);
}

bool UninstallManifest(const ManifestPlace &place, bool remove_launcher, std::string *error) {
  // The manifest goes first: if it cannot be removed, the launcher it names stays.
  if (!RemoveIf(ManifestPath(place), error)) return false;
  if (!remove_launcher) return true;
  std::string text;
  // A launcher that cannot be read or lacks the mark is left alone, and that still counts as
  // success.
  if (ReadSmallFile(place.launcher, &text) && text.find(kLauncherMark) != std::string::npos)
    return RemoveIf(place.launcher, error);
  return true;
}

}  // namespace kr460::host

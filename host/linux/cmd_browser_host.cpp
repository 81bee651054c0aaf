// kr460 install-browser-host / uninstall-browser-host: the native messaging
// host manifest for Chromium, Chrome and Firefox.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "host/browser_host_commands.h"
#include "host/browser_manifest.h"
#include "host/linux/paths.h"
#include "platform/linux/module_trust.h"

#ifndef KR460_INSTALL_FULL_LIBEXECDIR
// Used when the build sets no directory. Install and Uninstall both form the system launcher's
// path from it, so they must be built with the same value.
#define KR460_INSTALL_FULL_LIBEXECDIR "/usr/local/libexec"
#endif

namespace kr460::host {
namespace {

// The parser fills these through the references that AddOptions binds, so the object must outlive
// parsing.
struct BrowserHostOptions {
  bool system = false;
  std::string browser = "all";
  std::string user_data_dir;
};

// An unset variable and an empty one look the same to the callers.
std::string Env(const char *name) {
  const char *v = std::getenv(name);
  return v ? v : "";
}

// Installing for "all" serves the browsers found on the machine; removing
// for "all" takes away every browser's manifest.
bool Places(const BrowserHostOptions &o, bool installing, std::vector<ManifestPlace> *out,
            std::string *error) {
  // This branch returns before HOME, root or the installed browsers are looked at, since the
  // folder alone fixes the place.
  if (!o.user_data_dir.empty()) {
    if (o.system) {
      *error = "--system and --user-data-dir exclude each other";
      return false;
    }
    // Only an explicit "firefox" is refused; the default "all" gives the one Chromium-form place.
    if (o.browser == "firefox") {
      *error =
          "--user-data-dir is for Chromium and Chrome (Firefox reads "
          "$HOME/.mozilla/native-messaging-hosts)";
      return false;
    }
    if (o.user_data_dir[0] != '/') {
      *error = "--user-data-dir needs an absolute path";
      return false;
    }
    *out = {UserDataDirPlace(o.user_data_dir)};
    return true;
  }
  if (o.system && geteuid() != 0) {
    *error = "--system writes under /etc and /usr/lib and needs root";
    return false;
  }
  std::string home = Env("HOME");
  // HOME may be empty with --system, because the places then use only absolute system paths.
  if (!o.system && home.empty()) {
    *error = "HOME is not set";
    return false;
  }
  std::vector<std::string> browsers = {o.browser};
  if (installing && o.browser == "all") {
    // Detection replaces "all" with names. When removing, "all" goes unchanged to ManifestPlaces,
    // which expands it to the whole table, so a manifest is still removed after its browser is
    // gone.
    browsers = BrowsersFound(o.system, Env("PATH"), home, Env("XDG_CONFIG_HOME"));
    if (browsers.empty()) {
      *error = "no browser found (chromium, chrome, firefox): name one with --browser";
      return false;
    }
  }
  out->clear();
  for (const std::string &b : browsers)
    for (ManifestPlace &p : ManifestPlaces(b, o.system, home, Env("XDG_CONFIG_HOME"),
                                           Env("XDG_DATA_HOME"), KR460_INSTALL_FULL_LIBEXECDIR))
      out->push_back(std::move(p));
  return true;
}

int Install(const BrowserHostOptions &o) {
  std::vector<ManifestPlace> places;
  std::string error;
  if (!Places(o, true, &places, &error)) return Fail(error);
  // This path is written into the launcher, so moving kr460 afterwards needs a new install.
  std::string self = ExecutablePath();
  if (self.empty()) return Fail("cannot find the kr460 executable's own path");
  // A system-wide manifest makes every user's browser run this kr460: only
  // one that nobody but root could have put there or replaced (the walk
  // that loading a module takes, for the caller root).
  platform::TrustedFile trusted;
  std::string why;
  if (o.system && !platform::OpenTrustedFile(self, "the program", &trusted, &why))
    return Fail("--system refused: " + why +
                " (a system-wide host runs for every user: install kr460 where only root can "
                "change it)");
  for (const ManifestPlace &p : places) {
    // Stops at the first failure; manifests written for earlier browsers stay.
    if (!InstallManifest(p, self, ExtensionIdFor(p.form), &error)) return Fail(error);
    std::printf("wrote %s for %s (launcher %s)\n", ManifestPath(p).c_str(), p.browser.c_str(),
                p.launcher.c_str());
  }
  return 0;
}

int Uninstall(const BrowserHostOptions &o) {
  std::vector<ManifestPlace> places;
  std::string error;
  if (!Places(o, false, &places, &error)) return Fail(error);
  // The user-wide and system-wide launchers serve every browser: keep one
  // while another browser's manifest still names it.
  std::vector<ManifestPlace> all = places;
  // With --user-data-dir the launcher is in that folder and has no other users, so the places
  // being removed are enough.
  if (o.user_data_dir.empty())
    all = ManifestPlaces("all", o.system, Env("HOME"), Env("XDG_CONFIG_HOME"), Env("XDG_DATA_HOME"),
                         KR460_INSTALL_FULL_LIBEXECDIR);
  for (const ManifestPlace &p : places) {
    // The launcher stays if a manifest outside this removal exists and shares it. Removing only
    // chrome while chromium's manifest exists keeps it. Removing "all" leaves no such manifest, so
    // the first pass deletes the launcher and later passes find it gone, which UninstallManifest
    // accepts.
    bool still_used = false;
    for (const ManifestPlace &q : all)
      if (q.manifest_dir != p.manifest_dir && q.launcher == p.launcher &&
          FileExists(ManifestPath(q)) &&
          std::find_if(places.begin(), places.end(), [&](const ManifestPlace &r) {
            return r.manifest_dir == q.manifest_dir;
          }) == places.end())
        still_used = true;
    // Asked before the removal, since UninstallManifest also succeeds when there was no manifest,
    // and nothing should be reported then.
    bool present = FileExists(ManifestPath(p));
    if (!UninstallManifest(p, !still_used, &error)) return Fail(error);
    if (present) std::printf("removed %s\n", ManifestPath(p).c_str());
  }
  return 0;
}

// The names allowed for --browser must match those in kBrowsers: one missing from that table would
// give no places, and the command would end with status 0 having done nothing.
void AddOptions(CLI::App *sub, BrowserHostOptions &o) {
  sub->add_flag("--system", o.system,
                "system-wide (needs root): /etc/chromium, /etc/opt/chrome, /usr/lib/mozilla");
  sub->add_option("--browser", o.browser,
                  "only this browser; all (the default): every browser found when installing, "
                  "every browser's manifest when removing")
      ->check(CLI::IsMember({"chromium", "chrome", "firefox", "all"}));
  sub->add_option("--user-data-dir", o.user_data_dir,
                  "for a Chromium or Chrome started with --user-data-dir=DIR: "
                  "DIR/NativeMessagingHosts");
}

}  // namespace

void AddBrowserHostCommands(CLI::App &app, CommandContext &ctx) {
  // Both commands share one set of options, and the functions passed here supply what differs:
  // Install or Uninstall.
  AddBrowserHostPair<BrowserHostOptions>(
      app, ctx,
      {"Write the native messaging host manifest org.kr460.host.json (and a launcher that runs "
       "`kr460 native-host`) where Chromium, Chrome and Firefox look for it",
       AddOptions, Install, Uninstall});
}

}  // namespace kr460::host

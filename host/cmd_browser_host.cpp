// kr460 install-browser-host / uninstall-browser-host: the native messaging
// host manifest for Chromium and Chrome.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "host/browser_manifest.h"
#include "host/commands.h"
#include "host/extension_id.h"
#include "host/paths.h"

#ifndef KR460_INSTALL_FULL_LIBEXECDIR
// Fallback for a build that defines no libexec folder. Installing and removing both pass it on, so
// they agree on their places only while the value is the same.
#define KR460_INSTALL_FULL_LIBEXECDIR "/usr/local/libexec"
#endif

namespace kr460::host {
namespace {

struct BrowserHostOptions {
  bool system = false;
  std::string browser;
  std::string user_data_dir;
};

// An unset variable and an empty one both come out as ""; building a std::string from getenv's
// null would be undefined.
std::string Env(const char *name) {
  const char *v = std::getenv(name);
  return v ? v : "";
}

// Install and Uninstall both get their places here, so they refuse the same options before
// touching any file. A user data folder gives exactly one place and leaves --browser unread; *out
// is set only on success.
bool Places(const BrowserHostOptions &o, std::vector<ManifestPlace> *out, std::string *error) {
  if (!o.user_data_dir.empty()) {
    if (o.system) {
      *error = "--system and --user-data-dir exclude each other";
      return false;
    }
    // Index 0 exists because the string is known to be non-empty here. "profile" is refused,
    // "/tmp/profile" passes.
    if (o.user_data_dir[0] != '/') {
      *error = "--user-data-dir needs an absolute path";
      return false;
    }
    *out = {UserDataDirPlace(o.user_data_dir)};
    return true;
  }
  if (o.system && geteuid() != 0) {
    *error = "--system writes under /etc and needs root";
    return false;
  }
  std::string home = Env("HOME");
  // Only a per-user run depends on HOME; with --system an empty one is passed on.
  if (!o.system && home.empty()) {
    *error = "HOME is not set";
    return false;
  }
  *out = ManifestPlaces(o.browser, o.system, home, Env("XDG_CONFIG_HOME"), Env("XDG_DATA_HOME"),
                        KR460_INSTALL_FULL_LIBEXECDIR);
  return true;
}

int Install(const BrowserHostOptions &o) {
  std::vector<ManifestPlace> places;
  std::string error;
  if (!Places(o, &places, &error)) return Fail(error);
  // The launcher is written to run this path, so moving the executable later calls for installing
  // again.
  std::string self = ExecutablePath();
  if (self.empty()) return Fail("cannot find the kr460 executable's own path");
  for (const ManifestPlace &p : places) {
    // The first failure ends the run, and places already written stay written.
    if (!InstallManifest(p, self, kExtensionId, &error)) return Fail(error);
    std::printf("wrote %s (launcher %s)\n", ManifestPath(p).c_str(), p.launcher.c_str());
  }
  return 0;
}

int Uninstall(const BrowserHostOptions &o) {
  std::vector<ManifestPlace> places;
  std::string error;
  if (!Places(o, &places, &error)) return Fail(error);
  // The user-wide and system-wide launchers serve both browsers: keep one
  // while the other browser's manifest still names it.
  std::vector<ManifestPlace> all = places;
  // With --user-data-dir the list stays equal to places, so no other manifest can hold the
  // launcher back.
  if (o.user_data_dir.empty())
    all = ManifestPlaces("", o.system, Env("HOME"), Env("XDG_CONFIG_HOME"), Env("XDG_DATA_HOME"),
                         KR460_INSTALL_FULL_LIBEXECDIR);
  for (const ManifestPlace &p : places) {
    bool still_used = false;
    // A manifest that this same run removes does not count as a user. With --browser chrome and a
    // chromium manifest present, a shared launcher stays. Without --browser both are in places, so
    // the first round removes it and the next finds it missing, which is no error.
    for (const ManifestPlace &q : all)
      if (q.manifest_dir != p.manifest_dir && q.launcher == p.launcher &&
          FileExists(ManifestPath(q)) &&
          std::find_if(places.begin(), places.end(), [&](const ManifestPlace &r) {
            return r.manifest_dir == q.manifest_dir;
          }) == places.end())
        still_used = true;
    if (!UninstallManifest(p, !still_used, &error)) return Fail(error);
    std::printf("removed %s\n", ManifestPath(p).c_str());
  }
  return 0;
}

void AddOptions(CLI::App *sub, BrowserHostOptions &o) {
  sub->add_flag("--system", o.system, "system-wide, under /etc (needs root)");
  sub->add_option("--browser", o.browser, "only this browser (default: both)")
      ->check(CLI::IsMember({"chromium", "chrome"}));
  sub->add_option("--user-data-dir", o.user_data_dir,
                  "for a browser started with --user-data-dir=DIR: DIR/NativeMessagingHosts");
}

}  // namespace

void AddBrowserHostCommands(CLI::App &app, CommandContext &ctx) {
  // Static because CLI11 keeps references to these fields and fills them while parsing, after this
  // function has returned. Separate sets keep the two commands' options apart.
  static BrowserHostOptions install, uninstall;
  CLI::App *in = app.add_subcommand(
      "install-browser-host",
      "Write the native messaging host manifest org.kr460.host.json (and a launcher that runs "
      "`kr460 native-host`) where Chromium and Chrome look for it");
  AddOptions(in, install);
  in->callback([&ctx] { ctx.exit_code = Install(install); });
  CLI::App *un =
      app.add_subcommand("uninstall-browser-host", "Remove what install-browser-host wrote");
  AddOptions(un, uninstall);
  un->callback([&ctx] { ctx.exit_code = Uninstall(uninstall); });
}

}  // namespace kr460::host

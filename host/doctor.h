// kr460 doctor: the checks a support desk would make when tokens do not
// work, each with its verdict and how to mend it. The checks come in groups,
// one file each (doctor_*.cpp); a group whose checks differ per system has
// its Windows form in win/doctor_*.cpp. Nothing here opens a session with a
// token or sends a PIN.
#pragma once
#include <string>
#include <vector>

#include "platform/settings.h"

namespace kr460::host::doctor {

enum class Status { kOk, kWarn, kFail };

struct Check {
  std::string name;  // stable for scripts: "settings", "control:KR460App.KR460", ...
  Status status = Status::kOk;
  std::string detail;
  std::string fix;  // a command to run or a step to take; "" when there is none
};
using Checks = std::vector<Check>;

// Where the checks look beyond the settings: the process environment as the
// browsers see it, the system's device and rule folders, the modules found
// beside kr460. SystemPlaces() gives the real ones; tests give their own.
struct Places {
  std::string path;  // PATH
  std::string home, xdg_config_home, xdg_data_home;
  std::string sysfs_hidraw = "/sys/class/hidraw";
  std::string dev_dir = "/dev";
  std::vector<std::string> udev_rule_dirs;  // empty: udev's own folders
  // Whether a control that has no registration is looked for beside kr460,
  // as the hosts do.
  bool modules_beside_kr460 = true;
};
Places SystemPlaces();

// Every check, in the order they are printed.
Checks RunChecks(const Places &places);

// The groups. Each appends its checks.
// settings: whether they load (the reader's own message when not). False
// when they did not: the checks that need them are left out.
bool CheckSettings(platform::Settings *settings, Checks *out);
void CheckWebOrigins(const platform::Settings &settings, Checks *out);
void CheckDevices(const platform::Settings &settings, const Places &places, Checks *out);
void CheckControls(const platform::Settings &settings, const Places &places, Checks *out);
void CheckBrowserHosts(const Places &places, Checks *out);

// issuing-files: the eight files beside the KeyIssuer module in `folder`.
Check IssuingFilesCheck(const std::string &folder);
// The manifest's text against what install-browser-host writes for that
// form; "" when it holds, else what is wrong. *program gets its "path".
std::string ManifestProblem(const std::string &text, bool firefox_form, std::string *program);

// The report: one line per check ("STATUS CHECK: DETAIL", the detail of an
// ok line only when verbose), each warn and fail followed by "  fix: ..."
// where there is one; or the JSON object.
std::string FormatText(const Checks &checks, bool verbose);
std::string FormatJson(const Checks &checks);
// 1 when any check failed, else 0.
int ExitStatus(const Checks &checks);

}  // namespace kr460::host::doctor

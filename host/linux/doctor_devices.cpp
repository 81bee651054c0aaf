// The device checks on Linux: real tokens this user can open (hid-access)
// and the folder of simulated tokens (sim-dir), each when the backends
// setting names its backend. Nothing is opened but the sim directory.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <dirent.h>

#include "host/doctor.h"
#include "platform/linux/hid_access.h"
#include "platform/linux/sim_dir.h"

namespace kr460::host::doctor {
namespace {

constexpr const char *kReloadRules =
    "sudo udevadm control --reload && sudo udevadm trigger --subsystem-match=hidraw";

bool Names(const platform::Settings &s, const char *backend) {
  return std::find(s.backends.begin(), s.backends.end(), backend) != s.backends.end();
}

void CheckHidAccess(const Places &places, Checks *out) {
  platform::HidAccessPlaces where;
  where.sysfs_hidraw = places.sysfs_hidraw;
  where.dev_dir = places.dev_dir;
  if (!places.udev_rule_dirs.empty()) where.udev_rule_dirs = places.udev_rule_dirs;
  const std::string rule = platform::InstalledUdevRule(where);
  const std::vector<platform::HidTokenNode> nodes = platform::TokenHidNodes(where);
  std::string refused;
  for (const platform::HidTokenNode &n : nodes)
    if (!n.usable) refused += (refused.empty() ? "" : "; ") + n.why;
  const std::string install_rule =
      std::string(
          "install the udev rule: sudo cp 70-kr460.rules /etc/udev/rules.d/ (it is "
          "installed as PREFIX/lib/udev/rules.d/70-kr460.rules; the source tree has "
          "platform/70-kr460.rules), then ") +
      kReloadRules + " and plug the token in again";
  if (!refused.empty()) {
    out->push_back(
        {"hid-access", Status::kFail,
         "a token is attached that you cannot open: " + refused +
             (rule.empty() ? "; no udev rule for tokens is installed" : "; the rule is " + rule),
         rule.empty() ? install_rule
                      : std::string("the rule lets in the user at the seat and the group plugdev: "
                                    "sudo usermod -aG plugdev $USER and log in again, or ") +
                            kReloadRules});
    return;
  }
  const std::string attached = std::to_string(nodes.size()) + " token(s) attached";
  if (rule.empty() && geteuid() != 0) {
    out->push_back({"hid-access", Status::kWarn,
                    attached + "; no udev rule for tokens is installed: a token plugged in will "
                               "be root's alone",
                    install_rule});
    return;
  }
  out->push_back({"hid-access",
                  Status::kOk,
                  attached + (rule.empty() ? "; running as root" : "; udev rule " + rule),
                  {}});
}

// The fix for a folder the sim directory check refused, by what is wrong
// with it; the verdict itself is the check's own.
std::string SimDirFix(const std::string &path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return {};
  if (S_ISLNK(st.st_mode)) return "name the real folder in sim_dir (KR460_SIM_DIR), not a link";
  if (!S_ISDIR(st.st_mode)) return "remove " + path + " or set sim_dir to a folder of yours";
  if (st.st_uid != geteuid() && st.st_uid != 0)
    return "use a folder of your own: set sim_dir (KR460_SIM_DIR) to one (mkdir -m 700 DIR), or "
           "have its owner remove " +
           path;
  return "chmod 700 " + path;
}

void CheckSimDir(const platform::Settings &settings, Checks *out) {
  platform::SimDir dir;
  std::string why;
  switch (platform::OpenSimDir(settings.sim_dir, &dir, &why)) {
    case platform::SimDirResult::kMissing:
      out->push_back(
          {"sim-dir", Status::kFail, "the sim directory " + settings.sim_dir + " does not exist",
           "start the simulator: kr460-sim serve --store DIR --sim-dir " + settings.sim_dir +
               " (it makes the folder), or mkdir -m 700 " + settings.sim_dir});
      return;
    case platform::SimDirResult::kRefused:
      out->push_back({"sim-dir", Status::kFail, why, SimDirFix(settings.sim_dir)});
      return;
    case platform::SimDirResult::kOpened:
      break;
  }
  // Sockets that the scan would refuse.
  std::vector<std::string> names;
  if (DIR *d = fdopendir(dup(dir.fd.get()))) {
    while (const dirent *e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.size() > 5 && name.compare(name.size() - 5, 5, ".sock") == 0) names.push_back(name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  std::size_t sockets = 0;
  for (const std::string &name : names) {
    switch (platform::CheckSimSocket(dir, name, &why)) {
      case platform::SimSocketResult::kSocket:
        ++sockets;
        break;
      case platform::SimSocketResult::kRefused:
        out->push_back({"sim-dir", Status::kWarn, why, "rm " + dir.path + "/" + name});
        return;
      default:
        break;
    }
  }
  out->push_back({"sim-dir",
                  Status::kOk,
                  dir.path + " (" + std::to_string(sockets) + " simulated interface(s))",
                  {}});
}

}  // namespace

void CheckDevices(const platform::Settings &settings, const Places &places, Checks *out) {
  if (Names(settings, "hid")) CheckHidAccess(places, out);
  if (Names(settings, "sim")) CheckSimDir(settings, out);
}

}  // namespace kr460::host::doctor

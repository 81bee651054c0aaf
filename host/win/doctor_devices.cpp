// The device checks on Windows: real tokens this user can open, as the
// library's HID scan probes them (Windows needs no access rule, but another
// program may hold a token), and the folder of the simulated tokens' .tcp
// files, checked by the rule the sim backend applies.
#include <windows.h>

#include <algorithm>

#include "host/doctor.h"
#include "platform/backends.h"
#include "platform/win/hid_identify.h"
#include "platform/win/tcp_interface.h"

namespace kr460::host::doctor {
namespace {

bool Names(const platform::Settings &s, const char *backend) {
  return std::find(s.backends.begin(), s.backends.end(), backend) != s.backends.end();
}

void CheckHidAccess(const platform::Settings &settings, Checks *out) {
  std::vector<platform::InterfaceInfo> infos;
  platform::kHidBackend.list(settings, platform::kTokenVendorId, platform::kTokenProductId, &infos);
  std::size_t tokens = 0;
  for (const platform::InterfaceInfo &i : infos) {
    if (i.vendor_id != platform::kTokenVendorId || i.product_id != platform::kTokenProductId)
      continue;
    ++tokens;
    if (i.probe == platform::OpenResult::kAccessDenied) {
      out->push_back({"hid-access", Status::kFail,
                      "a token is attached that you cannot open: " + i.path + " (access denied)",
                      "unplug the token and plug it in again; if that does not help, ask an "
                      "administrator which policy keeps HID devices from you"});
      return;
    }
    if (i.probe == platform::OpenResult::kSharingViolation) {
      out->push_back({"hid-access", Status::kWarn, "a token is held by another program: " + i.path,
                      "close the other program that uses the token"});
      return;
    }
  }
  out->push_back({"hid-access", Status::kOk, std::to_string(tokens) + " token(s) attached", {}});
}

void CheckSimDir(const platform::Settings &settings, Checks *out) {
  const std::string dir = platform::AbsoluteSimDir(settings.sim_dir);
  std::vector<std::string> names;
  std::string why;
  switch (platform::ListTcpInterfaces(dir, &names, &why)) {
    case platform::SimDirState::kMissing:
      out->push_back({"sim-dir", Status::kFail, "the sim directory " + dir + " does not exist",
                      "start the simulator (kr460-sim serve --store DIR --sim-dir " + dir +
                          " --tcp), or create the folder: mkdir \"" + dir + "\""});
      return;
    case platform::SimDirState::kRefused:
      out->push_back({"sim-dir", Status::kFail, why,
                      "use a folder of your own that no other user may change: set sim_dir "
                      "(KR460_SIM_DIR) to one, or take the others' write access away: icacls \"" +
                          dir + "\" /inheritance:r /grant:r %USERNAME%:F"});
      return;
    case platform::SimDirState::kUsable:
      break;
  }
  out->push_back({"sim-dir",
                  Status::kOk,
                  dir + " (" + std::to_string(names.size()) + " simulated interface(s))",
                  {}});
}

}  // namespace

void CheckDevices(const platform::Settings &settings, const Places &, Checks *out) {
  if (Names(settings, "hid")) CheckHidAccess(settings, out);
  if (Names(settings, "sim")) CheckSimDir(settings, out);
}

}  // namespace kr460::host::doctor

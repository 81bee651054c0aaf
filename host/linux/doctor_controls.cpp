// The control checks on Linux: each control's class registration (the
// user's registry folder first, then the system's), its module file, the
// module trust rules the hosts apply (platform/module_trust.h) and a load
// as the hosts load it; then the issuing files beside the KeyIssuer module.
// Loading a module runs no token command.
#include <limits.h>
#include <stdlib.h>

#include "host/doctor.h"
#include "host/linux/module_resolver.h"
#include "host/linux/paths.h"
#include "host/linux/registry_lookup.h"
#include "platform/linux/module_trust.h"

#ifndef KR460_INSTALL_FULL_LIBDIR
#define KR460_INSTALL_FULL_LIBDIR "/usr/local/lib"
#endif

namespace kr460::host::doctor {
namespace {

std::string RealPath(const std::string &path) {
  char real[PATH_MAX];
  return realpath(path.c_str(), real) ? std::string(real) : path;
}

std::string Joined(const std::vector<std::string> &items) {
  std::string s;
  for (const std::string &i : items) s += (s.empty() ? "" : ", ") + i;
  return s;
}

// A registration of the user's that hides a different one of the system's.
std::string Shadowing(const platform::Settings &settings, const std::string &progid) {
  if (settings.registry_read.size() < 2) return {};
  Registration user, system;
  const std::vector<std::string> first(settings.registry_read.begin(),
                                       settings.registry_read.begin() + 1);
  const std::vector<std::string> rest(settings.registry_read.begin() + 1,
                                      settings.registry_read.end());
  if (!LookupRegistration(first, progid, &user) || !LookupRegistration(rest, progid, &system) ||
      RealPath(user.module) == RealPath(system.module))
    return {};
  return "your registration (" + user.file + ": " + user.module + ") hides the system-wide one (" +
         system.file + ": " + system.module + ")";
}

Check ControlCheck(const platform::Settings &settings, const Places &places, const BuiltinClass &b,
                   ModuleResolver *resolver, std::string *module_out) {
  const std::string name = "control:" + b.progid;
  const std::string installed = std::string(KR460_INSTALL_FULL_LIBDIR) + "/" + b.files.front();
  Registration reg;
  std::string module;
  std::string unregistered;  // the warning when kr460 finds the module only beside itself
  if (LookupRegistration(settings.registry_read, b.progid, &reg)) {
    module = reg.module;
    if (!FileExists(module))
      return {name, Status::kFail, "the module " + module + " that " + reg.file + " names is gone",
              "reinstall it, or remove " + reg.file +
                  " and register the module where it is now: kr460 register " + installed};
  } else {
    const std::string where = "no class registration in " + Joined(settings.registry_read);
    if (places.modules_beside_kr460) module = FindModule(b.build_subdir, b.files);
    if (module.empty())
      return {name, Status::kFail, b.progid + " is not registered (" + where + ")",
              "kr460 register " + installed};
    unregistered = b.progid + " is not registered (" + where + "); kr460 itself finds " + module +
                   " beside it, other programs do not";
  }
  module = RealPath(module);
  *module_out = module;
  std::string why;
  if (!platform::CheckModuleTrust(module, &why))
    return {name, Status::kFail, why,
            "make the module and the folders above it owned by you or root and not writable "
            "by group or others (chown root FILE; chmod go-w FILE), or register a copy that is"};
  ControlClass *cls = resolver->LoadModule(module, &why, reg.clsid);
  if (cls == nullptr)
    return {name, Status::kFail, why,
            "reinstall the module and register it again: kr460 register " + installed};
  if (cls->progid() != b.progid && cls->progid().rfind(b.progid + ".", 0) != 0)
    return {name, Status::kFail, module + " holds " + cls->progid() + ", not " + b.progid,
            "register the module that holds it: kr460 register " + installed};
  if (!unregistered.empty()) return {name, Status::kWarn, unregistered, "kr460 register " + module};
  if (std::string shadow = Shadowing(settings, b.progid); !shadow.empty())
    return {name, Status::kWarn, shadow,
            "if the system-wide one is meant, kr460 unregister " + reg.module};
  return {name, Status::kOk, module + " (" + reg.file + ")", {}};
}

}  // namespace

void CheckControls(const platform::Settings &settings, const Places &places, Checks *out) {
  const std::vector<BuiltinClass> builtins = DefaultBuiltins();
  ModuleResolver resolver(settings.registry_read, builtins);
  std::string issuer_module;
  for (const BuiltinClass &b : builtins) {
    std::string module;
    out->push_back(ControlCheck(settings, places, b, &resolver, &module));
    if (b.progid == "KeyIssuer.KR460") issuer_module = module;
  }
  if (!issuer_module.empty()) out->push_back(IssuingFilesCheck(DirName(issuer_module)));
}

}  // namespace kr460::host::doctor

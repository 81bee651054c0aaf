// Reaching control classes in their modules: through the class registrations
// (ProgID -> CLSID -> module path), else the modules installed with kr460 or
// built beside it; loaded with dlopen and driven through their dispatch form.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/control.h"
#include "kr460/automation.h"

namespace kr460::host {

// A class the host knows without a registration: its version-independent
// ProgID and where its module lies beside the executable.
struct BuiltinClass {
  std::string progid;              // "KR460App.KR460"
  std::string clsid;               // "{...}"
  std::string build_subdir;        // "appcontrol"
  std::vector<std::string> files;  // "libkr460app.so.1", "libkr460app.so"
};

// The two controls.
std::vector<BuiltinClass> DefaultBuiltins();

class ModuleResolver : public ClassResolver {
 public:
  ModuleResolver(std::vector<std::string> registry_dirs, std::vector<BuiltinClass> builtins);
  ~ModuleResolver() override;

  ControlClass *Resolve(const std::string &progid, std::string *error) override;

  // Loads the class of one module file directly (each file is loaded once).
  ControlClass *LoadModule(const std::string &path, std::string *error,
                           const std::string &clsid_hint = {});

  // The module file a ProgID resolves to, without loading it ("" and a reason
  // when there is none).
  std::string ModulePathFor(const std::string &progid, std::string *error,
                            std::string *clsid = nullptr) const;

 private:
  struct Module;
  std::vector<std::string> registry_dirs_;
  std::vector<BuiltinClass> builtins_;
  std::map<std::string, std::unique_ptr<Module>> modules_;  // by real path
  std::map<std::string, ControlClass *> by_progid_;
};

}  // namespace kr460::host

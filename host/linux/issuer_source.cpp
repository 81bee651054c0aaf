#include "host/issuer_source.h"

#include "host/linux/module_resolver.h"
#include "host/linux/paths.h"

namespace kr460::host {
namespace {

class ModuleIssuer : public IssuerSource {
 public:
  explicit ModuleIssuer(const platform::Settings &settings)
      : resolver_(settings.registry_read, DefaultBuiltins()) {}

  std::string ModuleFolder(std::string *error) override {
    const std::string module = resolver_.ModulePathFor(kIssuerProgId, error);
    return module.empty() ? std::string() : DirName(module);
  }

  // The very module whose folder holds the issuing files.
  ControlClass *Class(std::string *error) override {
    const std::string module = resolver_.ModulePathFor(kIssuerProgId, error);
    return module.empty() ? nullptr : resolver_.LoadModule(module, error);
  }

  // The resolver's reasons say where it looked.
  const char *RegisterHint() const override { return ""; }

 private:
  ModuleResolver resolver_;
};

}  // namespace

std::unique_ptr<IssuerSource> MakeIssuerSource(const platform::Settings &settings) {
  return std::make_unique<ModuleIssuer>(settings);
}

}  // namespace kr460::host

// Where `kr460 issue` and `kr460 reset` find the initialization control: the
// folder of its module (the issuing files lie beside it) and its class, for
// the one attached token. Per system: issuer_source.cpp through the class
// registrations and module files, win/issuer_source.cpp through COM and the
// registered KeyIssuer.DLL.
#pragma once
#include <memory>
#include <string>

#include "host/control.h"
#include "kr460/keyissuer.h"
#include "platform/settings.h"

namespace kr460::host {

inline constexpr const char *kIssuerProgId = KEYISSUER_VERSION_INDEPENDENT_PROGID;

class IssuerSource {
 public:
  virtual ~IssuerSource() = default;
  // The folder of the module (UTF-8, no trailing separator); "" with a reason.
  virtual std::string ModuleFolder(std::string *error) = 0;
  // The class, ready to create objects; null with a reason. It lives as long
  // as this source.
  virtual ControlClass *Class(std::string *error) = 0;
  // What to add to the reason when the control cannot be found: "" or
  // " (how to register it)".
  virtual const char *RegisterHint() const = 0;
};

std::unique_ptr<IssuerSource> MakeIssuerSource(const platform::Settings &settings);

}  // namespace kr460::host

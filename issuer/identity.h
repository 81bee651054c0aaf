// The control's type information and class.
#pragma once
#include "component/control_class.h"
#include "kr460/automation.h"

namespace kr460::issuer {

extern const KRTypeInfo kTypeInfo;

// The module's one class (class object, objects, dispatch thunks).
component::ControlClass &IssuerClass();

}  // namespace kr460::issuer

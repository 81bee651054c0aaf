// The control's type information and class.
#pragma once
#include "component/control_class.h"
#include "kr460/automation.h"

namespace kr460::app {

extern const KRTypeInfo kTypeInfo;

// The module's one class (class object, objects, dispatch thunks).
component::ControlClass &AppClass();

}  // namespace kr460::app

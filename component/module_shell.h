// The module shell: what every control module is besides its methods, written
// once. Each module defines kThisModule (its identity, method rows and
// out-of-memory status); module_shell.cpp, compiled into each module, gives it
// its class and the calls behind the plain functions that each module names
// with its own prefix; entry_points.cpp (win/com_entry_points.cpp on Windows)
// its four entry points (DllGetClassObject, DllCanUnloadNow,
// DllRegisterServer, DllUnregisterServer).
#pragma once
#include "component/control_class.h"
#include "kr460/automation.h"

namespace kr460::component {

// Defined by the module being built.
extern const ModuleDefinition kThisModule;

// The module's one class.
ControlClass &ThisClass();

// The plain functions Prefix_TypeInfo, Prefix_Create and Prefix_Release.
const KRTypeInfo *ThisTypeInfo();
HRESULT CreateThisObject(KRObject **out);
void ReleaseThisObject(KRObject *obj);  // only an object of this module; NULL is fine
// Prefix_GetLastResult: the library result behind the object's last call and
// its message text (E_POINTER for a null code or a foreign object).
HRESULT ThisLastResult(KRObject *obj, uint32_t *code, const char **text);

}  // namespace kr460::component

// A control class: what its module defines about it (identity, method rows,
// the status of a call that runs out of memory) and its class object. The
// module shell (module_shell.cpp) holds the one class of each module; from
// here it gets its class object, its objects (reference counts, object
// safety, dispatch form) and its DllGetClassObject answer.
#pragma once
#include <cstdint>
#include <span>

#include "component/method_table.h"
#include "kr460/automation.h"

namespace kr460::component {

// What a control module defines about itself (see identity.h and
// method_table.h for how its parts are written).
struct ModuleDefinition {
  const KRTypeInfo *type_info;         // identity and the rows' type information
  std::span<const MethodRow> methods;  // the rows, in DISPID order
  int32_t out_of_memory_status;        // what a status method gives when memory runs out
};

struct ControlClass {
  KRClassObject class_object;  // first: the class object handed out
  const ModuleDefinition *module;
};

// The class object's table; the shell writes {&kClassObjectVtbl} into its
// ControlClass.
extern const KRClassObjectVtbl kClassObjectVtbl;

// DllGetClassObject for a module with one class.
HRESULT GetClassObject(ControlClass &cls, const GUID *clsid, const GUID *iid, void **out);

// A new object of the class with one reference.
HRESULT CreateObject(const ControlClass &cls, KRObject **out);

// True when obj is a live object of this module's class. Objects of other
// modules, or random pointers given by a host, are refused by the plain
// functions with E_POINTER before anything is read through them.
bool IsObjectOf(const ControlClass &cls, const KRObject *obj);

// The token library result that an object of the class keeps from its last
// method call (method_call.h); false for anything else than such an object.
bool LastResultOf(const ControlClass &cls, const KRObject *obj, uint32_t *code);

// Releases one reference of an object of this module (NULL is fine).
void ReleaseObject(KRObject *obj);

}  // namespace kr460::component

// A control class: identity, method table and the calls behind it. A module
// defines one ControlClass (constant data) and gets from here its class
// object, its objects (reference counts, object safety, dispatch form) and
// its DllGetClassObject answer.
#pragma once
#include "kr460/automation.h"

namespace kr460::component {

// One method's call from the dispatch form: args holds the [in] arguments,
// already coerced to the exact types of the method table; result is the
// [out,retval] value (left KR_VT_EMPTY when the method does not write it).
using MethodThunk = HRESULT (*)(KRObject *obj, const KRValue *args, KRValue *result);

struct ControlClass {
  KRClassObject class_object;  // first: the class object handed out
  const KRTypeInfo *type_info;
  const MethodThunk *thunks;   // one per method, in DISPID order
};

// The class object's table; a module writes {&kClassObjectVtbl} into its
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

// Releases one reference of an object of this module (NULL is fine).
void ReleaseObject(KRObject *obj);

}  // namespace kr460::component

/*
 * Ties the generic class code to the one module it is linked into, through a single static
 * ControlClass.
 */
#include "component/module_shell.h"

#include "component/module.h"

namespace kr460::component {
namespace {

ControlClass g_class = {{&kClassObjectVtbl}, &kThisModule};

}  // namespace

ControlClass &ThisClass() { return g_class; }

const KRTypeInfo *ThisTypeInfo() { return kThisModule.type_info; }

HRESULT CreateThisObject(KRObject **out) { return CreateObject(g_class, out); }

// NULL and pointers that are not live objects of this class are ignored.
void ReleaseThisObject(KRObject *obj) {
  if (IsObjectOf(g_class, obj)) ReleaseObject(obj);
}

}  // namespace kr460::component

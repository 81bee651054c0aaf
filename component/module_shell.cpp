#include "component/module_shell.h"

#include "component/module.h"
#include "kr460/errors.h"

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

HRESULT ThisLastResult(KRObject *obj, uint32_t *code, const char **text) {
  if (code == nullptr || !LastResultOf(g_class, obj, code)) return E_POINTER;
  if (text != nullptr) *text = KRGetErrorMessage(*code);
  return S_OK;
}

}  // namespace kr460::component

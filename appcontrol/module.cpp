// The module's definition: its identity, its method table (methods.h) and
// what a call gives when memory runs out; and its own names for the plain
// functions that every control module has. The rest of the module shell is
// the component's.
#include "appcontrol/call.h"
#include "appcontrol/methods.h"
#include "component/identity.h"
#include "component/method_table.h"
#include "component/module_shell.h"
#include "component/text.h"
#include "kr460/kr460app.h"

namespace kr460::app {
namespace {

// The identity is the public header's (kr460app.h).
constexpr char kProject[] = KR460APP_PROJECT;
constexpr KRTypeInfo kTypeInfo = component::ControlTypeInfo<kProject, kMethods>(
    KR460APP_MODULE_VERSION, KR460APP_TYPELIB_NAME, KR460APP_CLSID_TEXT, KR460APP_IID_TEXT,
    KR460APP_LIBID_TEXT);
static_assert(component::IdentityAgrees(kTypeInfo, GUID KR460APP_CLSID_INIT, KR460APP_PROGID,
                                        KR460APP_VERSION_INDEPENDENT_PROGID));

}  // namespace
}  // namespace kr460::app

const kr460::component::ModuleDefinition kr460::component::kThisModule = {
    &kr460::app::kTypeInfo, kr460::app::kMethods, kr460::app::kMissing};

extern "C" const KRTypeInfo *KR460App_TypeInfo(void) { return kr460::component::ThisTypeInfo(); }
extern "C" HRESULT KR460App_Create(KRObject **out) {
  return kr460::component::CreateThisObject(out);
}
extern "C" void KR460App_Release(KRObject *obj) { kr460::component::ReleaseThisObject(obj); }
extern "C" void KR460App_FreeString(char *s) { kr460::component::FreeString(s); }
extern "C" HRESULT KR460App_GetLastResult(KRObject *obj, uint32_t *code, const char **text) {
  return kr460::component::ThisLastResult(obj, code, text);
}

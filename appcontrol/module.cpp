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

constexpr char kProject[] = "KR460App";
constexpr KRTypeInfo kTypeInfo = component::ControlTypeInfo<kProject, kMethods>(
    "1.0.0.8", "KR460APPLib",
    "{9222986D-9A56-4324-99E0-FDAC970EE0B0}",   // CLSID
    "{FC91CB94-6BA4-48E9-919C-F418CC5B2D9A}",   // IID
    "{BA76FCA8-CC44-4678-B483-B305198CACB2}");  // LIBID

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

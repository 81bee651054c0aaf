// The module's definition: its identity, its method table (methods.h) and
// what a call gives when memory runs out; and its own names for the plain
// functions that every control module has. The rest of the module shell is
// the component's.
#include "component/identity.h"
#include "component/method_table.h"
#include "component/module_shell.h"
#include "issuer/codes.h"
#include "issuer/methods.h"
#include "kr460/keyissuer.h"

namespace kr460::issuer {
namespace {

// The identity is the public header's (keyissuer.h).
constexpr char kProject[] = KEYISSUER_PROJECT;
constexpr KRTypeInfo kTypeInfo = component::ControlTypeInfo<kProject, kMethods>(
    KEYISSUER_MODULE_VERSION, KEYISSUER_TYPELIB_NAME, KEYISSUER_CLSID_TEXT, KEYISSUER_IID_TEXT,
    KEYISSUER_LIBID_TEXT);
static_assert(component::IdentityAgrees(kTypeInfo, GUID KEYISSUER_CLSID_INIT, KEYISSUER_PROGID,
                                        KEYISSUER_VERSION_INDEPENDENT_PROGID));

}  // namespace
}  // namespace kr460::issuer

// A lack of memory ends a call with -4, as a missing PIN does.
const kr460::component::ModuleDefinition kr460::component::kThisModule = {
    &kr460::issuer::kTypeInfo, kr460::issuer::kMethods, kr460::issuer::kPinMissing};

extern "C" const KRTypeInfo *KeyIssuer_TypeInfo(void) { return kr460::component::ThisTypeInfo(); }
extern "C" HRESULT KeyIssuer_Create(KRObject **out) {
  return kr460::component::CreateThisObject(out);
}
extern "C" void KeyIssuer_Release(KRObject *obj) { kr460::component::ReleaseThisObject(obj); }
extern "C" HRESULT KeyIssuer_GetLastResult(KRObject *obj, uint32_t *code, const char **text) {
  return kr460::component::ThisLastResult(obj, code, text);
}

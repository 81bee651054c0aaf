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

constexpr char kProject[] = "KeyIssuer";
constexpr KRTypeInfo kTypeInfo = component::ControlTypeInfo<kProject, kMethods>(
    "1.0.0.1", "KEYISSUERLib",
    "{FDE438C5-7862-406B-892F-4D2D7F4A1C80}",   // CLSID
    "{56C071CE-8F55-4525-A9D0-CBD3B7537AB3}",   // IID
    "{5DD5E228-67E6-4D2A-96FE-9587C9AF3015}");  // LIBID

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

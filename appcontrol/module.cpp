// The module's definition: its identity, its method table and what a call
// gives when memory runs out; and its own names for the plain functions that
// every control module has. The rest of the module shell is the component's.
#include "appcontrol/call.h"
#include "component/identity.h"
#include "component/method_table.h"
#include "component/module_shell.h"
#include "component/text.h"
#include "kr460/kr460app.h"

namespace kr460::app {
namespace {

using namespace component::params;

constexpr component::MethodRow kMethods[] = {
    KR460_METHOD(KR460App, 1, GetSN, Ret(kBstr, "pVal")),
    KR460_METHOD(KR460App, 2, Enum, Ret(kULong, "dwCount")),
    KR460_METHOD(KR460App, 3, Open, Ret(kLong, "lRet")),
    KR460_METHOD(KR460App, 4, VerifyPIN, In(kULong, "dwFlags"), In(kBstr, "pbPIN"),
                 Ret(kLong, "lRet")),
    KR460_METHOD(KR460App, 5, Write, In(kULong, "dwOffset"), In(kULong, "dwLen"),
                 In(kBstr, "bstrData"), Ret(kLong, "lRet")),
    KR460_METHOD(KR460App, 6, Read, In(kUShort, "Offset"), In(kUChar, "bLen"),
                 Ret(kBstr, "bstrData")),
    KR460_METHOD(KR460App, 7, RSAEncrypt, In(kBstr, "bstrInData"), Ret(kBstr, "bstrOutData")),
    KR460_METHOD(KR460App, 8, RSADecrypt, In(kBstr, "bstrInData"), Ret(kBstr, "bstrOutData")),
    KR460_METHOD(KR460App, 9, SetTDESKey, In(kBstr, "pbTDesKey"), Ret(kLong, "lRet")),
    KR460_METHOD(KR460App, 10, TDESEncrypt, In(kBstr, "bstrInData"), Ret(kBstr, "bstrOutData")),
    KR460_METHOD(KR460App, 11, TDESDecrypt, In(kBstr, "bstrInData"), Ret(kBstr, "bstrOutData")),
    KR460_METHOD(KR460App, 12, GetCustomerName, Ret(kBstr, "pVal")),
    KR460_METHOD(KR460App, 13, SetCustomerName, In(kBstr, "pCustomerSeed"), Ret(kLong, "lRet")),
    KR460_METHOD(KR460App, 14, ChangPIN, In(kULong, "dwPinType"), In(kBstr, "pbOldPin"),
                 In(kBstr, "pbNewPin"), In(kUChar, "byPinTryCount"), Ret(kLong, "lRet")),
    KR460_METHOD(KR460App, 15, GenRSAKey, Ret(kLong, "lRet")),
    KR460_METHOD(KR460App, 16, ReadData, In(kLong, "lOffset"), In(kLong, "lLen"),
                 Ret(kBstr, "pOutData")),
    KR460_METHOD(KR460App, 17, Close, Ret(kLong, "lRet")),
    KR460_METHOD(KR460App, 18, ReadData2, In(kUShort, "Offset"), In(kUChar, "bLen"),
                 Ret(kVariant, "pBuffer")),
    KR460_METHOD(KR460App, 19, OpenDevice, In(kUChar, "bIndex"), In(kBstr, "pCustomer"),
                 Ret(kLong, "lRet")),
    KR460_METHOD(KR460App, 20, Sign, In(kBstr, "inData"), In(kLong, "lLen"),
                 Ret(kBstr, "pOutData")),
    KR460_METHOD(KR460App, 21, ExportPubKey, In(kBstr, "pbUserPIN"), Ret(kVariant, "pBuffer")),
};

constexpr char kProject[] = "KR460App";
constexpr KRTypeInfo kTypeInfo = component::ControlTypeInfo<kProject, kMethods>(
    "1.0.0.8", "KR460APPLib",
    "{9222986D-9A56-4324-99E0-FDAC970EE0B0}",  // CLSID
    "{FC91CB94-6BA4-48E9-919C-F418CC5B2D9A}",  // IID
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

// The control's identity values and method table: data of the module,
// reported by the type information and written by registration.
#include "issuer/identity.h"

namespace kr460::issuer {
namespace {

constexpr uint16_t kIn = KR_PARAM_IN;
constexpr uint16_t kRet = KR_PARAM_OUT | KR_PARAM_RETVAL;

// Both methods take the developer PIN and give a status.
constexpr KRParamInfo kDevPinParams[] = {{"DevPIN", "BSTR", KR_VT_BSTR, kIn},
                                         {"lRetval", "long*", KR_VT_I4, kRet}};

constexpr KRMethodInfo kMethods[] = {
    {1, "InitKR460", "method InitKR460", 2, kDevPinParams},
    {2, "ResetPIN", "method ResetPIN", 2, kDevPinParams},
};

}  // namespace

const KRTypeInfo kTypeInfo = {
    "CKR460",
    "KR460",
    "KR460 Class",
    {0xFDE438C5u, 0x7862u, 0x406Bu, {0x89, 0x2F, 0x4D, 0x2D, 0x7F, 0x4A, 0x1C, 0x80}},
    "KeyIssuer.KR460.1",
    "KeyIssuer.KR460",
    "Apartment",
    "IKR460",
    "IKR460 Interface",
    {0x56C071CEu, 0x8F55u, 0x4525u, {0xA9, 0xD0, 0xCB, 0xD3, 0xB7, 0x53, 0x7A, 0xB3}},
    "KEYISSUERLib",
    "KeyIssuer 1.0 Type Library",
    {0x5DD5E228u, 0x67E6u, 0x4D2Au, {0x96, 0xFE, 0x95, 0x87, 0xC9, 0xAF, 0x30, 0x15}},
    1,
    0,
    0,
    "KeyIssuer",
    "1.0.0.1",
    "KeyIssuer Module",
    sizeof(kMethods) / sizeof(kMethods[0]),
    kMethods,
};

}  // namespace kr460::issuer

// The control's identity values and method table: data of the module,
// reported by the type information and written by registration.
#include "appcontrol/identity.h"

namespace kr460::app {
namespace {

// Every parameter list below ends with exactly one kRet entry, and the inputs stand before it in
// the order of the C function's arguments.
constexpr uint16_t kIn = KR_PARAM_IN;
constexpr uint16_t kRet = KR_PARAM_OUT | KR_PARAM_RETVAL;

constexpr KRParamInfo kGetSN[] = {{"pVal", "BSTR*", KR_VT_BSTR, kRet}};
// Declared unsigned, which is why the dispatch thunk answers with KR_VT_UI4 and not with the
// KR_VT_I4 of the status methods.
constexpr KRParamInfo kEnum[] = {{"dwCount", "unsigned long*", KR_VT_UI4, kRet}};
// Also used by GenRSAKey and Close, so an edit here changes three methods.
constexpr KRParamInfo kOpen[] = {{"lRet", "long*", KR_VT_I4, kRet}};
constexpr KRParamInfo kVerifyPIN[] = {{"dwFlags", "unsigned long", KR_VT_UI4, kIn},
                                      {"pbPIN", "BSTR", KR_VT_BSTR, kIn},
                                      {"lRet", "long*", KR_VT_I4, kRet}};
// Offset and length are 32 bits wide here, but Write accepts only ranges that end within 65536
// bytes: offset 65530 with length 6 passes, length 7 gives kWriteFailed.
constexpr KRParamInfo kWrite[] = {{"dwOffset", "unsigned long", KR_VT_UI4, kIn},
                                  {"dwLen", "unsigned long", KR_VT_UI4, kIn},
                                  {"bstrData", "BSTR", KR_VT_BSTR, kIn},
                                  {"lRet", "long*", KR_VT_I4, kRet}};
// The narrow types set the limits: one call reads at most 255 bytes, from an offset of at most
// 65535.
constexpr KRParamInfo kRead[] = {{"Offset", "unsigned short", KR_VT_UI2, kIn},
                                 {"bLen", "unsigned char", KR_VT_UI1, kIn},
                                 {"bstrData", "BSTR*", KR_VT_BSTR, kRet}};
// Shared by RSAEncrypt, RSADecrypt, TDESEncrypt and TDESDecrypt, which all take one text and
// return one.
constexpr KRParamInfo kRSAEncrypt[] = {{"bstrInData", "BSTR", KR_VT_BSTR, kIn},
                                       {"bstrOutData", "BSTR*", KR_VT_BSTR, kRet}};
constexpr KRParamInfo kSetTDESKey[] = {{"pbTDesKey", "BSTR", KR_VT_BSTR, kIn},
                                       {"lRet", "long*", KR_VT_I4, kRet}};
constexpr KRParamInfo kGetCustomerName[] = {{"pVal", "BSTR*", KR_VT_BSTR, kRet}};
constexpr KRParamInfo kSetCustomerName[] = {{"pCustomerSeed", "BSTR", KR_VT_BSTR, kIn},
                                            {"lRet", "long*", KR_VT_I4, kRet}};
constexpr KRParamInfo kChangPIN[] = {{"dwPinType", "unsigned long", KR_VT_UI4, kIn},
                                     {"pbOldPin", "BSTR", KR_VT_BSTR, kIn},
                                     {"pbNewPin", "BSTR", KR_VT_BSTR, kIn},
                                     {"byPinTryCount", "unsigned char", KR_VT_UI1, kIn},
                                     {"lRet", "long*", KR_VT_I4, kRet}};
// ReadData cuts the length at file position 10240, so offset 10000 with length 500 yields 240
// bytes of the file.
constexpr KRParamInfo kReadData[] = {{"lOffset", "long", KR_VT_I4, kIn},
                                     {"lLen", "long", KR_VT_I4, kIn},
                                     {"pOutData", "BSTR*", KR_VT_BSTR, kRet}};
// The inputs are those of Read; only the declared result type differs, a VARIANT in place of a
// BSTR.
constexpr KRParamInfo kReadData2[] = {{"Offset", "unsigned short", KR_VT_UI2, kIn},
                                      {"bLen", "unsigned char", KR_VT_UI1, kIn},
                                      {"pBuffer", "VARIANT*", KR_VT_VARIANT, kRet}};
constexpr KRParamInfo kOpenDevice[] = {{"bIndex", "unsigned char", KR_VT_UI1, kIn},
                                       {"pCustomer", "BSTR", KR_VT_BSTR, kIn},
                                       {"lRet", "long*", KR_VT_I4, kRet}};
// The length may exceed the text by one, for its terminating zero byte: "abc" allows 0 to 4. Above
// 255 the method returns no signature.
constexpr KRParamInfo kSign[] = {{"inData", "BSTR", KR_VT_BSTR, kIn},
                                 {"lLen", "long", KR_VT_I4, kIn},
                                 {"pOutData", "BSTR*", KR_VT_BSTR, kRet}};
constexpr KRParamInfo kExportPubKey[] = {{"pbUserPIN", "BSTR", KR_VT_BSTR, kIn},
                                         {"pBuffer", "VARIANT*", KR_VT_VARIANT, kRet}};

// The macro argument params must be the array itself, since a pointer would make the sizeof
// division give a wrong count. The count includes the return value: kWrite gives 4 for three
// inputs.
#define KR460_METHOD(id, name, params) \
  {id, #name, "method " #name, sizeof(params) / sizeof(params[0]), params}

// The ids run from 1 without gaps, and the rows stand in the same order as the thunks in
// entry.cpp. Moving or inserting a row here alone would pair names with the wrong calls.
constexpr KRMethodInfo kMethods[] = {
    KR460_METHOD(1, GetSN, kGetSN),
    KR460_METHOD(2, Enum, kEnum),
    KR460_METHOD(3, Open, kOpen),
    KR460_METHOD(4, VerifyPIN, kVerifyPIN),
    KR460_METHOD(5, Write, kWrite),
    KR460_METHOD(6, Read, kRead),
    KR460_METHOD(7, RSAEncrypt, kRSAEncrypt),
    KR460_METHOD(8, RSADecrypt, kRSAEncrypt),
    KR460_METHOD(9, SetTDESKey, kSetTDESKey),
    KR460_METHOD(10, TDESEncrypt, kRSAEncrypt),
    KR460_METHOD(11, TDESDecrypt, kRSAEncrypt),
    KR460_METHOD(12, GetCustomerName, kGetCustomerName),
    KR460_METHOD(13, SetCustomerName, kSetCustomerName),
    KR460_METHOD(14, ChangPIN, kChangPIN),
    KR460_METHOD(15, GenRSAKey, kOpen),
    KR460_METHOD(16, ReadData, kReadData),
    KR460_METHOD(17, Close, kOpen),
    KR460_METHOD(18, ReadData2, kReadData2),
    KR460_METHOD(19, OpenDevice, kOpenDevice),
    KR460_METHOD(20, Sign, kSign),
    KR460_METHOD(21, ExportPubKey, kExportPubKey),
};
#undef KR460_METHOD

}  // namespace

// A const object at namespace scope is local to its source file by default; the extern declaration
// in identity.h is what makes this one visible to entry.cpp. The values are matched to fields by
// position alone, so swapping two neighbouring strings still compiles. Registering and
// unregistering both read this table, so after a change to an identifier, unregistering works with
// the new values and not with those registered before.
const KRTypeInfo kTypeInfo = {
    "CKR460",
    "KR460",
    "KR460 Class",
    {0x9222986Du, 0x9A56u, 0x4324u, {0x99, 0xE0, 0xFD, 0xAC, 0x97, 0x0E, 0xE0, 0xB0}},
    "KR460App.KR460.1",
    "KR460App.KR460",
    "Apartment",
    "IKR460",
    "IKR460 Interface",
    {0xFC91CB94u, 0x6BA4u, 0x48E9u, {0x91, 0x9C, 0xF4, 0x18, 0xCC, 0x5B, 0x2D, 0x9A}},
    "KR460APPLib",
    "KR460App 1.0 Type Library",
    {0xBA76FCA8u, 0xCC44u, 0x4678u, {0xB4, 0x83, 0xB3, 0x05, 0x19, 0x8C, 0xAC, 0xB2}},
    1,
    0,
    0,
    "KR460App",
    "1.0.0.8",
    "KR460App Module",
    sizeof(kMethods) / sizeof(kMethods[0]),
    kMethods,
};

}  // namespace kr460::app

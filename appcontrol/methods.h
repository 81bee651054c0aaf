// The application control's method table: one row per method of IKR460, in
// DISPID order (method_table.h). Everything else follows from it: the plain
// interface's type information and dispatch form (module.cpp), and on
// Windows the COM interface's vtable (win/com_module.cpp), which the type
// library (win/KR460App.idl.in) must match row for row.
#pragma once
#include "appcontrol/method_help.h"  // made from methods.txt
#include "component/method_table.h"
#include "kr460/kr460app.h"

namespace kr460::app {

namespace rows {
using namespace component::params;

inline constexpr component::MethodRow kMethods[] = {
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

}  // namespace rows

using rows::kMethods;

}  // namespace kr460::app

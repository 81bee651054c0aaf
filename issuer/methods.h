// The initialization control's method table: one row per method of IKR460,
// in DISPID order (method_table.h). Everything else follows from it: the
// plain interface's type information and dispatch form (module.cpp), and on
// Windows the COM interface's vtable (win/com_module.cpp), which the type
// library (win/KeyIssuer.idl.in) must match row for row.
#pragma once
#include "issuer/method_help.h"  // made from methods.txt
#include "component/method_table.h"
#include "kr460/keyissuer.h"

namespace kr460::issuer {

namespace rows {
using namespace component::params;

inline constexpr component::MethodRow kMethods[] = {
    KR460_METHOD(KeyIssuer, 1, InitKR460, In(kBstr, "DevPIN"), Ret(kLong, "lRetval")),
    KR460_METHOD(KeyIssuer, 2, ResetPIN, In(kBstr, "DevPIN"), Ret(kLong, "lRetval")),
};

}  // namespace rows

using rows::kMethods;

}  // namespace kr460::issuer

// The automation types that the controls' parameters have, named as the type
// library names them, with the range of each number type. The method table,
// the dispatch form's coercion and the hosts' marshalling all read them here.
#pragma once
#include <cstdint>

#include "kr460/automation.h"

namespace kr460::component {

struct AutomationType {
  uint16_t vt;               // KR_VT_*
  const char *name;          // "unsigned long": an [in] parameter
  const char *pointer_name;  // "unsigned long*": an [out,retval] parameter
  int64_t min, max;          // the values of a number type (0, 0 for the others)
};

// The names a method table is written with: using namespace
// kr460::component::params.
inline namespace params {

inline constexpr AutomationType kLong{KR_VT_I4, "long", "long*", INT32_MIN, INT32_MAX};
inline constexpr AutomationType kULong{KR_VT_UI4, "unsigned long", "unsigned long*", 0, UINT32_MAX};
inline constexpr AutomationType kUShort{KR_VT_UI2, "unsigned short", "unsigned short*", 0,
                                        UINT16_MAX};
inline constexpr AutomationType kUChar{KR_VT_UI1, "unsigned char", "unsigned char*", 0, UINT8_MAX};
inline constexpr AutomationType kBstr{KR_VT_BSTR, "BSTR", "BSTR*", 0, 0};
inline constexpr AutomationType kVariant{KR_VT_VARIANT, "VARIANT", "VARIANT*", 0, 0};

// A parameter of a method table row.
constexpr KRParamInfo In(const AutomationType &t, const char *name) {
  return {name, t.name, t.vt, KR_PARAM_IN};
}
constexpr KRParamInfo Ret(const AutomationType &t, const char *name) {
  return {name, t.pointer_name, t.vt, static_cast<uint16_t>(KR_PARAM_OUT | KR_PARAM_RETVAL)};
}

}  // namespace params

constexpr bool IsRetval(const KRParamInfo &p) { return (p.flags & KR_PARAM_RETVAL) != 0; }

// The type of a value type number; nullptr for one the controls never use.
const AutomationType *TypeOf(uint16_t vt);

// True for the number types (long, unsigned long, unsigned short, unsigned
// char).
bool IsNumberType(uint16_t vt);

// A number as a value of number type vt; the caller has checked the range.
KRValue NumberValue(uint16_t vt, int64_t n);

// The number a value of a number type holds, widened; false for any other.
bool NumberOf(const KRValue &v, int64_t *out);

}  // namespace kr460::component

/*
 * Maps value type numbers to their descriptors and moves numbers in and out of tagged values,
 * widened to int64_t so that callers can handle the four number types alike.
 */
#include "component/param_types.h"

#include <initializer_list>

namespace kr460::component {

const AutomationType *TypeOf(uint16_t vt) {
  for (const AutomationType *t : {&kLong, &kULong, &kUShort, &kUChar, &kBstr, &kVariant})
    if (t->vt == vt) return t;
  return nullptr;
}

bool IsNumberType(uint16_t vt) {
  return vt == KR_VT_I4 || vt == KR_VT_UI4 || vt == KR_VT_UI2 || vt == KR_VT_UI1;
}

// The casts truncate, which is why the range must be checked beforehand: 300 as KR_VT_UI1 would
// come out as 44.
KRValue NumberValue(uint16_t vt, int64_t n) {
  KRValue v{};
  v.vt = vt;
  switch (vt) {
    case KR_VT_I4:
      v.u.i4 = static_cast<int32_t>(n);
      break;
    case KR_VT_UI4:
      v.u.ui4 = static_cast<uint32_t>(n);
      break;
    case KR_VT_UI2:
      v.u.ui2 = static_cast<uint16_t>(n);
      break;
    case KR_VT_UI1:
      v.u.ui1 = static_cast<uint8_t>(n);
      break;
    default:
      // Resets the whole value, since vt was stored before the switch found it to be no number
      // type.
      v = KRValue{};
      break;
  }
  return v;
}

// On false, *out is left unwritten.
bool NumberOf(const KRValue &v, int64_t *out) {
  switch (v.vt) {
    case KR_VT_I4:
      *out = v.u.i4;
      return true;
    case KR_VT_UI4:
      *out = v.u.ui4;
      return true;
    case KR_VT_UI2:
      *out = v.u.ui2;
      return true;
    case KR_VT_UI1:
      *out = v.u.ui1;
      return true;
    default:
      return false;
  }
}

}  // namespace kr460::component

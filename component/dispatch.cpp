/*
 * Turns a call by DISPID into a call of the method row's function. Invoke finds the row, has
 * CoerceArgument convert each argument to the declared type, and passes the converted copies on;
 * ClearValue frees what a result holds.
 */
#include "component/dispatch.h"

#include "component/method_table.h"
#include "component/param_types.h"
#include "component/text.h"

namespace kr460::component {

HRESULT CoerceArgument(const KRParamInfo &param, const KRValue &in, KRValue *out) {
  *out = KRValue{};
  if (param.vt == KR_VT_BSTR) {
    if (in.vt == KR_VT_EMPTY) {
      out->vt = KR_VT_BSTR;
      out->u.str = nullptr;
      return S_OK;
    }
    if (in.vt != KR_VT_BSTR) return DISP_E_TYPEMISMATCH;
    *out = in;
    return S_OK;
  }
  const AutomationType *type = TypeOf(param.vt);
  int64_t v = 0;
  if (type == nullptr || !IsNumberType(param.vt) || !NumberOf(in, &v)) return DISP_E_TYPEMISMATCH;
  // The value is compared as a 64-bit integer, so nothing wraps: for a parameter ranging from 0 to
  // 255, both 300 and -1 give DISP_E_OVERFLOW.
  if (v < type->min || v > type->max) return DISP_E_OVERFLOW;
  *out = NumberValue(param.vt, v);
  return S_OK;
}

HRESULT Invoke(const ControlClass &cls, KRObject *obj, int32_t dispid, const KRValue *args,
               uint32_t arg_count, KRValue *result) {
  if (result == nullptr) return E_POINTER;
  *result = KRValue{};
  const MethodRow *m = FindRow(cls.module->methods, dispid);
  if (m == nullptr) return DISP_E_MEMBERNOTFOUND;
  // Cannot wrap below zero, as a row compiles only with at least the result parameter. A row of 3
  // parameters takes 2 arguments.
  const uint32_t in_count = m->param_count - 1;  // the [out,retval] parameter is last
  if (arg_count != in_count) return DISP_E_BADPARAMCOUNT;
  if (arg_count != 0 && args == nullptr) return E_POINTER;
  // Strings are not duplicated: a coerced value shares the caller's pointer, so nothing is freed
  // here on any path.
  KRValue coerced[kMaxParams] = {};
  for (uint32_t i = 0; i < in_count; ++i) {
    HRESULT hr = CoerceArgument(m->params[i], args[i], &coerced[i]);
    if (hr != S_OK) return hr;
  }
  return m->call(obj, coerced, result);
}

void ClearValue(KRValue *v) {
  if (v == nullptr) return;
  if (v->vt == KR_VT_BSTR) FreeString(v->u.str);
  *v = KRValue{};
}

}  // namespace kr460::component

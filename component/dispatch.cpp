#include "component/dispatch.h"

#include <cstdlib>
#include <limits>

#include "component/text.h"

namespace kr460::component {
namespace {

bool EqualNoCase(const char *a, const char *b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    char x = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a - 'A' + 'a') : *a;
    char y = *b >= 'A' && *b <= 'Z' ? static_cast<char>(*b - 'A' + 'a') : *b;
    if (x != y) return false;
  }
  return *a == *b;
}

// The value of an integer argument, widened.
bool IntegerOf(const KRValue &v, int64_t *out) {
  switch (v.vt) {
    case KR_VT_I4: *out = v.u.i4; return true;
    case KR_VT_UI4: *out = v.u.ui4; return true;
    case KR_VT_UI2: *out = v.u.ui2; return true;
    case KR_VT_UI1: *out = v.u.ui1; return true;
    default: return false;
  }
}

}  // namespace

const KRMethodInfo *FindMethod(const KRTypeInfo &info, const char *name) {
  if (name == nullptr) return nullptr;
  for (uint32_t i = 0; i < info.method_count; ++i)
    if (EqualNoCase(info.methods[i].name, name)) return &info.methods[i];
  return nullptr;
}

const KRMethodInfo *FindMethod(const KRTypeInfo &info, int32_t dispid) {
  for (uint32_t i = 0; i < info.method_count; ++i)
    if (info.methods[i].dispid == dispid) return &info.methods[i];
  return nullptr;
}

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
  int64_t v = 0;
  if (!IntegerOf(in, &v)) return DISP_E_TYPEMISMATCH;
  out->vt = param.vt;
  switch (param.vt) {
    case KR_VT_I4:
      if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        return DISP_E_OVERFLOW;
      out->u.i4 = static_cast<int32_t>(v);
      return S_OK;
    case KR_VT_UI4:
      if (v < 0 || v > std::numeric_limits<uint32_t>::max()) return DISP_E_OVERFLOW;
      out->u.ui4 = static_cast<uint32_t>(v);
      return S_OK;
    case KR_VT_UI2:
      if (v < 0 || v > std::numeric_limits<uint16_t>::max()) return DISP_E_OVERFLOW;
      out->u.ui2 = static_cast<uint16_t>(v);
      return S_OK;
    case KR_VT_UI1:
      if (v < 0 || v > std::numeric_limits<uint8_t>::max()) return DISP_E_OVERFLOW;
      out->u.ui1 = static_cast<uint8_t>(v);
      return S_OK;
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

HRESULT Invoke(const ControlClass &cls, KRObject *obj, int32_t dispid, const KRValue *args,
               uint32_t arg_count, KRValue *result) {
  if (result == nullptr) return E_POINTER;
  *result = KRValue{};
  const KRMethodInfo *m = FindMethod(*cls.type_info, dispid);
  if (m == nullptr) return DISP_E_MEMBERNOTFOUND;
  uint32_t in_count = 0;
  for (uint32_t i = 0; i < m->param_count; ++i)
    if (m->params[i].flags & KR_PARAM_IN) ++in_count;
  if (arg_count != in_count) return DISP_E_BADPARAMCOUNT;
  if (arg_count != 0 && args == nullptr) return E_POINTER;
  KRValue coerced[8] = {};
  if (in_count > 8) return DISP_E_BADPARAMCOUNT;
  for (uint32_t i = 0; i < in_count; ++i) {
    HRESULT hr = CoerceArgument(m->params[i], args[i], &coerced[i]);
    if (hr != S_OK) return hr;
  }
  return cls.thunks[m - cls.type_info->methods](obj, coerced, result);
}

void ClearValue(KRValue *v) {
  if (v == nullptr) return;
  if (v->vt == KR_VT_BSTR) FreeString(v->u.str);
  *v = KRValue{};
}

}  // namespace kr460::component

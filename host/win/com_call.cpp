#include "host/win/com_call.h"

#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "component/param_types.h"
#include "host/win/com_text.h"

namespace kr460::host::win {
namespace {

namespace types = component::types;
using component::TypeKind;

// An [in] argument as the parameter's automation type (a long for a type
// the controls never use: marshalling has refused those).
VARIANTARG ToVariant(const KRParamInfo &p, const Value &a) {
  VARIANTARG v;
  std::memset(&v, 0, sizeof v);
  v.vt = VT_I4;
  v.lVal = static_cast<LONG>(a.number);
  types::Visit(p.vt, [&](auto t) {
    using T = decltype(t);
    if constexpr (T::kKind == TypeKind::kText) {
      v.vt = T::kVt;
      T::Field(v) = a.kind == Value::Kind::kString ? ToBstr(a.text) : nullptr;
    } else if constexpr (T::kKind == TypeKind::kNumber) {
      v.vt = T::kVt;
      T::Field(v) = static_cast<typename T::ComIn>(a.number);
    }
  });
  return v;
}

// Frees an argument, wiping its text first (it may be a PIN).
void ClearArgument(VARIANTARG *v) {
  if (v->vt == VT_BSTR) {
    WipeBstr(v->bstrVal);
    v->bstrVal = nullptr;
    v->vt = VT_EMPTY;
  }
  VariantClear(v);
}

// A result as a value, freed and wiped afterwards.
Value TakeResult(VARIANT *r) {
  Value out = Value::Null();
  if (r->vt == VT_INT) out = Value::Int(r->intVal);  // another class's int
  types::Visit(r->vt, [&](auto t) {
    using T = decltype(t);
    if constexpr (T::kKind == TypeKind::kNumber)
      out = Value::Int(T::Field(*r));
    else if constexpr (T::kKind == TypeKind::kText)
      if (T::Field(*r) != nullptr) out = Value::Text(FromBstr(T::Field(*r)));
  });
  ClearArgument(r);
  return out;
}

}  // namespace

int32_t ComInstance::Invoke(const KRMethodInfo &method, const std::vector<Value> &args,
                            Value *retval) {
  std::vector<VARIANTARG> in;
  size_t k = 0;
  for (uint32_t i = 0; i < method.param_count && k < args.size(); ++i)
    if (method.params[i].flags & KR_PARAM_IN) in.push_back(ToVariant(method.params[i], args[k++]));
  const long slot = vtable_ ? table_->Slot(method.dispid) : -1;
  HRESULT hr = slot >= 0 ? CallSlot(method, slot, &in, retval) : CallDispatch(method, &in, retval);
  for (VARIANTARG &v : in) ClearArgument(&v);
  return hr;
}

// Through the dual interface's slot: the method's own HRESULT.
HRESULT ComInstance::CallSlot(const KRMethodInfo &method, long slot, std::vector<VARIANTARG> *in,
                              Value *retval) {
  const size_t n = method.param_count;
  std::vector<VARIANTARG> byref(n);
  std::vector<VARIANTARG *> ptrs(n);
  std::vector<VARTYPE> types(n);
  VARIANT result;
  std::memset(&result, 0, sizeof result);
  VARTYPE result_vt = VT_EMPTY;
  size_t k = 0;
  for (size_t i = 0; i < n; ++i) {
    const KRParamInfo &p = method.params[i];
    if (p.flags & KR_PARAM_IN) {
      if (k >= in->size()) return DISP_E_BADPARAMCOUNT;
      ptrs[i] = &(*in)[k++];
    } else {
      // The method writes its result into `result`: a VARIANT* result the
      // whole VARIANT, any other the value of the type it names. All the
      // members of a VARIANT's value union begin at one address, that of
      // lVal, so a LONG*, ULONG* or BSTR* pointing there is the pointer to
      // the member of its own type; setting result.vt to that type below
      // makes the member written the one that is read (TakeResult).
      std::memset(&byref[i], 0, sizeof byref[i]);
      byref[i].vt = static_cast<VARTYPE>(VT_BYREF | p.vt);
      byref[i].byref =
          p.vt == VT_VARIANT ? static_cast<void *>(&result) : static_cast<void *>(&result.lVal);
      result_vt = p.vt;
      ptrs[i] = &byref[i];
    }
    types[i] = ptrs[i]->vt;
  }
  VARIANT hr_value;
  std::memset(&hr_value, 0, sizeof hr_value);
  // CC_STDCALL: the convention of every COM method (STDMETHODCALLTYPE).
  HRESULT call = DispCallFunc(vtable_.get(), static_cast<ULONG_PTR>(slot), CC_STDCALL, VT_ERROR,
                              static_cast<UINT>(n), types.data(), ptrs.data(), &hr_value);
  if (result_vt != VT_VARIANT) result.vt = result_vt;
  *retval = TakeResult(&result);
  return FAILED(call) ? call : hr_value.lVal;
}

// Through IDispatch::Invoke, as a script engine calls.
HRESULT ComInstance::CallDispatch(const KRMethodInfo &method, std::vector<VARIANTARG> *in,
                                  Value *retval) {
  std::vector<VARIANTARG> reversed(in->rbegin(), in->rend());  // last first
  DISPPARAMS dp{reversed.empty() ? nullptr : reversed.data(), nullptr,
                static_cast<UINT>(reversed.size()), 0};
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO ei{};
  UINT arg_error = 0;
  HRESULT hr = disp_->Invoke(method.dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &dp,
                             &result, &ei, &arg_error);
  if (hr == DISP_E_EXCEPTION) {
    const platform::UniqueBstr source(ei.bstrSource), description(ei.bstrDescription),
        help_file(ei.bstrHelpFile);
    hr = ei.scode != 0 ? ei.scode : E_FAIL;
  }
  *retval = TakeResult(&result);
  return hr;
}

bool ComInstance::LastResult(uint32_t *code, std::string *text) {
  platform::ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.put()) != S_OK || !info) return false;
  platform::UniqueBstr description;
  const HRESULT hr = info->GetDescription(description.put());
  if (hr != S_OK || !description) return false;
  const std::string d = FromBstr(description.get());
  // "0x" and eight hexadecimal digits, ": ", the library's text.
  if (d.size() < 12 || d.compare(0, 2, "0x") != 0 || d.compare(10, 2, ": ") != 0) return false;
  char *end = nullptr;
  const unsigned long value = std::strtoul(d.substr(2, 8).c_str(), &end, 16);
  if (end == nullptr || *end != '\0') return false;
  *code = static_cast<uint32_t>(value);
  *text = d.substr(12);
  return true;
}

}  // namespace kr460::host::win

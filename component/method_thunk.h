// How a method table row reaches its plain function: the dispatch form's
// call, made from the function's own C signature, and the check that the
// row's parameters are those of the signature.
//
// A plain function is HRESULT f(KRObject *obj, [in]..., [out,retval]*):
//   [in]  int32_t long, uint32_t unsigned long, uint16_t unsigned short,
//         uint8_t unsigned char, const char * BSTR;
//   [out,retval] int32_t * long*, uint32_t * unsigned long* (both written
//         with S_OK and S_FALSE), char ** BSTR* or VARIANT* (written with
//         S_OK only; a VARIANT result holds a string).
#pragma once
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

#include "component/param_types.h"

namespace kr460::component {

// One method's call from the dispatch form: args holds the [in] arguments,
// already coerced to the exact types of the row; result is the
// [out,retval] value (left KR_VT_EMPTY when the method does not write it).
using MethodThunk = HRESULT (*)(KRObject *obj, const KRValue *args, KRValue *result);

namespace thunk {

// An [in] parameter of C type T: its value type, and where a value of that
// type keeps it.
template <typename T, uint16_t Vt, auto Member>
struct Field {
  static constexpr uint16_t kVt = Vt;
  static T Get(const KRValue &v) { return v.u.*Member; }
};
using Union = decltype(KRValue::u);

template <typename T>
struct InArg;  // no [in] parameter of another C type
template <>
struct InArg<int32_t> : Field<int32_t, KR_VT_I4, &Union::i4> {};
template <>
struct InArg<uint32_t> : Field<uint32_t, KR_VT_UI4, &Union::ui4> {};
template <>
struct InArg<uint16_t> : Field<uint16_t, KR_VT_UI2, &Union::ui2> {};
template <>
struct InArg<uint8_t> : Field<uint8_t, KR_VT_UI1, &Union::ui1> {};
template <>
struct InArg<const char *> : Field<const char *, KR_VT_BSTR, &Union::str> {};

template <typename T>
struct RetArg;  // no [out,retval] parameter of another C type
template <>
struct RetArg<int32_t> {
  static constexpr bool Holds(uint16_t vt) { return vt == KR_VT_I4; }
  static void Put(HRESULT hr, int32_t v, KRValue *r) {
    if (hr == S_OK || hr == S_FALSE) *r = NumberValue(KR_VT_I4, v);
  }
};
template <>
struct RetArg<uint32_t> {
  static constexpr bool Holds(uint16_t vt) { return vt == KR_VT_UI4; }
  static void Put(HRESULT hr, uint32_t v, KRValue *r) {
    if (hr == S_OK || hr == S_FALSE) *r = NumberValue(KR_VT_UI4, v);
  }
};
template <>
struct RetArg<char *> {
  static constexpr bool Holds(uint16_t vt) { return vt == KR_VT_BSTR || vt == KR_VT_VARIANT; }
  static void Put(HRESULT hr, char *s, KRValue *r) {
    if (hr != S_OK) return;
    r->vt = KR_VT_BSTR;
    r->u.str = s;
  }
};

template <typename F>
struct Signature;
template <typename... P>
struct Signature<HRESULT (*)(KRObject *, P...)> {
  static_assert(sizeof...(P) >= 1, "a method has an [out,retval] parameter");
  static constexpr size_t kCount = sizeof...(P);
  template <size_t I>
  using Param = std::tuple_element_t<I, std::tuple<P...>>;
  using Out = std::remove_pointer_t<Param<kCount - 1>>;
  static_assert(std::is_pointer_v<Param<kCount - 1>>, "the last parameter is the result");

  // The row's parameters are the function's: count, order, type and
  // direction; the result last.
  static constexpr bool Agrees(const KRParamInfo *params, uint32_t count) {
    if (count != kCount || !IsRetval(params[kCount - 1]) ||
        !RetArg<Out>::Holds(params[kCount - 1].vt))
      return false;
    return InsAgree(params, std::make_index_sequence<kCount - 1>{});
  }
  template <size_t... I>
  static constexpr bool InsAgree(const KRParamInfo *params, std::index_sequence<I...>) {
    return ((!IsRetval(params[I]) && params[I].vt == InArg<Param<I>>::kVt) && ...);
  }
};

template <auto Fn, size_t... I>
HRESULT Call(KRObject *obj, const KRValue *args, KRValue *result, std::index_sequence<I...>) {
  using S = Signature<decltype(Fn)>;
  (void)args;  // a method without [in] parameters reads none
  typename S::Out out{};
  const HRESULT hr = Fn(obj, InArg<typename S::template Param<I>>::Get(args[I])..., &out);
  RetArg<typename S::Out>::Put(hr, out, result);
  return hr;
}

}  // namespace thunk

// The dispatch form's call of plain function Fn.
template <auto Fn>
HRESULT Thunk(KRObject *obj, const KRValue *args, KRValue *result) {
  using S = thunk::Signature<decltype(Fn)>;
  return thunk::Call<Fn>(obj, args, result, std::make_index_sequence<S::kCount - 1>{});
}

template <auto Fn>
constexpr bool RowAgreesWithFunction(const KRParamInfo *params, uint32_t count) {
  return thunk::Signature<decltype(Fn)>::Agrees(params, count);
}

}  // namespace kr460::component

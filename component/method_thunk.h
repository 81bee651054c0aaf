// How a method table row reaches its plain function: the dispatch form's
// call, made from the function's own C signature, and the check that the
// row's parameters are those of the signature.
//
// A plain function is HRESULT f(KRObject *obj, [in]..., [out,retval]*), with
// the C types that the types' traits give (param_types.h: In, Ret): int32_t
// long, const char * BSTR, char ** BSTR* or VARIANT* and so on.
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

// An [in] parameter of C type T: its type's trait, and its value read from
// the row's KRValue.
template <typename T>
struct InArg {
  using Type = types::OfIn<T>;
  static_assert(!std::is_void_v<Type>, "no [in] parameter of this C type (param_types.h)");
  static constexpr uint16_t kVt = Type::kVt;
  static T Get(const KRValue &v) { return v.u.*Type::kMember; }
};

// An [out,retval] pointee of C type T: the row's types that it can be (a
// char * is a BSTR or a VARIANT), and the result written from it. A number
// is written with S_OK and S_FALSE, a string with S_OK only.
template <typename T>
struct RetArg {
  using Type = types::OfRet<T>;  // the first: the one the result's KRValue has
  static_assert(!std::is_void_v<Type>, "no [out,retval] parameter of this C type (param_types.h)");
  static constexpr bool Holds(uint16_t vt) {
    return std::apply(
        [&](auto... t) {
          return ((decltype(t)::kVt == vt && std::is_same_v<typename decltype(t)::Ret, T>) || ...);
        },
        types::AllTypes{});
  }
  static void Put(HRESULT hr, T v, KRValue *r) {
    if (hr == S_OK || (hr == S_FALSE && types::kIsNumber<Type>)) *r = types::ValueOf<Type>(v);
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

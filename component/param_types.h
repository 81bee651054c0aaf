// The automation types that the controls' parameters have: one trait per
// type, and everything else that knows the types reads these traits (the
// method rows and their thunks, the dispatch form's coercion, the COM form's
// vtable and results, the hosts' marshalling and the COM host's type
// information reader and calls). A new parameter type is one more trait here
// and its entry in AllTypes.
//
// A trait holds:
//   kVt, kName, kPointerName  the value type (KR_VT_*, which is the VARTYPE
//                             on Windows) and the type library's names of an
//                             [in] and an [out,retval] parameter
//   kKind                     a number, a string, or a VARIANT (a result that
//                             holds a string)
//   kMin, kMax                the values of a number type (its C type's)
//   In, Ret                   the plain functions' C type of an [in]
//                             parameter and of an [out,retval] result's
//                             pointee; void where the type is not used so
//   kMember                   where a KRValue keeps a value of the type
//   ComIn, ComRet             (Windows) the COM method's types: an [in]
//                             parameter, an [out,retval] pointee
//   Field(variant)            (Windows) the VARIANT member of the type (a
//                             template, so that this header needs no COM
//                             header)
#pragma once
#include <cstdint>
#include <limits>
#include <tuple>
#include <type_traits>

#include "kr460/automation.h"

#if defined(_WIN32)
struct tagVARIANT;  // oaidl.h's VARIANT
#endif

namespace kr460::component {

enum class TypeKind { kNumber, kText, kVariant };

namespace types {

using Union = decltype(KRValue::u);

// What the number types share: the range is the C type's.
template <typename C, auto Member>
struct Number {
  static constexpr TypeKind kKind = TypeKind::kNumber;
  static constexpr int64_t kMin = std::numeric_limits<C>::min();
  static constexpr int64_t kMax = std::numeric_limits<C>::max();
  using In = C;
  static constexpr auto kMember = Member;
};

struct Long : Number<int32_t, &Union::i4> {
  static constexpr uint16_t kVt = KR_VT_I4;
  static constexpr const char *kName = "long", *kPointerName = "long*";
  using Ret = int32_t;
#if defined(_WIN32)
  using ComIn = LONG;
  using ComRet = LONG;
  static auto &Field(auto &v) { return v.lVal; }
#endif
};

struct ULong : Number<uint32_t, &Union::ui4> {
  static constexpr uint16_t kVt = KR_VT_UI4;
  static constexpr const char *kName = "unsigned long", *kPointerName = "unsigned long*";
  using Ret = uint32_t;
#if defined(_WIN32)
  using ComIn = ULONG;
  using ComRet = ULONG;
  static auto &Field(auto &v) { return v.ulVal; }
#endif
};

struct UShort : Number<uint16_t, &Union::ui2> {
  static constexpr uint16_t kVt = KR_VT_UI2;
  static constexpr const char *kName = "unsigned short", *kPointerName = "unsigned short*";
  using Ret = void;
#if defined(_WIN32)
  using ComIn = USHORT;
  using ComRet = void;
  static auto &Field(auto &v) { return v.uiVal; }
#endif
};

struct UChar : Number<uint8_t, &Union::ui1> {
  static constexpr uint16_t kVt = KR_VT_UI1;
  static constexpr const char *kName = "unsigned char", *kPointerName = "unsigned char*";
  using Ret = void;
#if defined(_WIN32)
  using ComIn = BYTE;
  using ComRet = void;
  static auto &Field(auto &v) { return v.bVal; }
#endif
};

// A string: UTF-8 in the plain form (NULL the null string), a BSTR in COM.
struct Bstr {
  static constexpr uint16_t kVt = KR_VT_BSTR;
  static constexpr const char *kName = "BSTR", *kPointerName = "BSTR*";
  static constexpr TypeKind kKind = TypeKind::kText;
  static constexpr int64_t kMin = 0, kMax = 0;
  using In = const char *;
  using Ret = char *;  // a new string, the caller's to free
  static constexpr auto kMember = &Union::str;
#if defined(_WIN32)
  using ComIn = WCHAR *;  // BSTR
  using ComRet = WCHAR *;
  static auto &Field(auto &v) { return v.bstrVal; }
#endif
};

// Only a result, which holds a string: the plain function writes a char *,
// the COM form a VARIANT of type BSTR.
struct Variant {
  static constexpr uint16_t kVt = KR_VT_VARIANT;
  static constexpr const char *kName = "VARIANT", *kPointerName = "VARIANT*";
  static constexpr TypeKind kKind = TypeKind::kVariant;
  static constexpr int64_t kMin = 0, kMax = 0;
  using In = void;
  using Ret = char *;
  static constexpr auto kMember = &Union::str;
#if defined(_WIN32)
  using ComIn = void;
  using ComRet = tagVARIANT;
#endif
};

// Every type, in the order the lookups by C type try them (so a char *
// result is a Bstr's before a Variant's).
using AllTypes = std::tuple<Long, ULong, UShort, UChar, Bstr, Variant>;

template <typename T>
constexpr bool kIsNumber = T::kKind == TypeKind::kNumber;

// A value of type T in the KRValue form.
template <typename T, typename C>
KRValue ValueOf(C c) {
  KRValue v{};
  v.vt = T::kVt;
  v.u.*T::kMember = c;
  return v;
}

namespace detail {
template <uint16_t Vt, typename... T>
struct ByVt;
template <uint16_t Vt>
struct ByVt<Vt> {
  using type = void;
};
template <uint16_t Vt, typename T, typename... Rest>
struct ByVt<Vt, T, Rest...> {
  using type = std::conditional_t<T::kVt == Vt, T, typename ByVt<Vt, Rest...>::type>;
};
template <uint16_t Vt, typename List>
struct ByVtIn;
template <uint16_t Vt, typename... T>
struct ByVtIn<Vt, std::tuple<T...>> : ByVt<Vt, T...> {};

template <typename C, bool Result, typename... T>
struct ByC;
template <typename C, bool Result>
struct ByC<C, Result> {
  using type = void;
};
template <typename C, bool Result, typename T, typename... Rest>
struct ByC<C, Result, T, Rest...> {
  using type = std::conditional_t<
      std::is_same_v<C, std::conditional_t<Result, typename T::Ret, typename T::In>>, T,
      typename ByC<C, Result, Rest...>::type>;
};
template <typename C, bool Result, typename List>
struct ByCIn;
template <typename C, bool Result, typename... T>
struct ByCIn<C, Result, std::tuple<T...>> : ByC<C, Result, T...> {};
}  // namespace detail

// The trait of a value type number; void for none.
template <uint16_t Vt>
using OfVt = typename detail::ByVtIn<Vt, AllTypes>::type;

// The trait of an [in] parameter's C type, and of a result's; void for none.
template <typename C>
using OfIn = typename detail::ByCIn<C, false, AllTypes>::type;
template <typename C>
using OfRet = typename detail::ByCIn<C, true, AllTypes>::type;

// Calls f(T{}) with the trait T of value type vt; false when there is none.
template <typename F>
bool Visit(uint16_t vt, F &&f) {
  return std::apply(
      [&](auto... t) { return ((decltype(t)::kVt == vt ? (f(t), true) : false) || ...); },
      AllTypes{});
}

}  // namespace types

// A type, as the method rows and the hosts read it at run time.
struct AutomationType {
  uint16_t vt;               // KR_VT_*
  const char *name;          // "unsigned long": an [in] parameter
  const char *pointer_name;  // "unsigned long*": an [out,retval] parameter
  int64_t min, max;          // the values of a number type (0, 0 for the others)
  TypeKind kind;
};

template <typename T>
inline constexpr AutomationType kTypeOf{T::kVt,  T::kName, T::kPointerName,
                                        T::kMin, T::kMax,  T::kKind};

// The names a method table is written with: using namespace
// kr460::component::params.
inline namespace params {

inline constexpr const AutomationType &kLong = kTypeOf<types::Long>;
inline constexpr const AutomationType &kULong = kTypeOf<types::ULong>;
inline constexpr const AutomationType &kUShort = kTypeOf<types::UShort>;
inline constexpr const AutomationType &kUChar = kTypeOf<types::UChar>;
inline constexpr const AutomationType &kBstr = kTypeOf<types::Bstr>;
inline constexpr const AutomationType &kVariant = kTypeOf<types::Variant>;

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

// True when a parameter of this type and direction can be one of a row:
// [in] numbers and strings, [out,retval] long, unsigned long, strings and
// VARIANTs (the types with a C type for that direction).
bool IsParameterType(uint16_t vt, bool retval);

// A number as a value of number type vt; the caller has checked the range.
KRValue NumberValue(uint16_t vt, int64_t n);

// The number a value of a number type holds, widened; false for any other.
bool NumberOf(const KRValue &v, int64_t *out);

}  // namespace kr460::component

// The vtable of a control's dual interface IKR460, made from its method
// table rows at compile time: the seven entries of IDispatch, then one entry
// per row in row (DISPID) order, each with the COM signature that the row's
// parameters give through their types' traits (param_types.h: ComIn, and
// ComRet * for the [out,retval] parameter): long LONG, BSTR BSTR,
// VARIANT* VARIANT* and so on.
//
// An entry turns its arguments into the rows' values (a BSTR into UTF-8) and
// hands them to CallRow, which runs the row through component::Invoke. The
// type library (the module's IDL) declares the same methods in the same
// slots; ITypeInfo::Invoke calls these entries by the slot it finds there,
// and the modules' type library tests compare the two row by row.
#pragma once
#include <windows.h>
#include <oaidl.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <type_traits>
#include <utility>

#include "component/method_table.h"
#include "component/param_types.h"
#include "component/win/bstr_text.h"

namespace kr460::component::win {

using DualSlot = void (*)();

class ComObject;

// An object's IKR460 (and IDispatch) pointer: the vtable and its object.
struct DualPart {
  const DualSlot *vtbl;
  ComObject *owner;
};

// IUnknown and IDispatch of the dual interface (com_object.cpp).
HRESULT STDMETHODCALLTYPE DualQueryInterface(DualPart *self, REFIID iid, void **out);
ULONG STDMETHODCALLTYPE DualAddRef(DualPart *self);
ULONG STDMETHODCALLTYPE DualRelease(DualPart *self);
HRESULT STDMETHODCALLTYPE DualGetTypeInfoCount(DualPart *self, UINT *count);
HRESULT STDMETHODCALLTYPE DualGetTypeInfo(DualPart *self, UINT index, LCID lcid, ITypeInfo **out);
HRESULT STDMETHODCALLTYPE DualGetIDsOfNames(DualPart *self, REFIID iid, LPOLESTR *names, UINT count,
                                            LCID lcid, DISPID *ids);
HRESULT STDMETHODCALLTYPE DualInvoke(DualPart *self, DISPID dispid, REFIID iid, LCID lcid,
                                     WORD flags, DISPPARAMS *params, VARIANT *result,
                                     EXCEPINFO *exception, UINT *arg_error);

// The [out,retval] pointer of a call and the row's type for it.
struct ResultOut {
  uint16_t vt;  // p is its trait's ComRet * (LONG*, BSTR*, VARIANT*, ...)
  void *p;
};

// The UTF-8 forms of a call's BSTR arguments, alive for the call.
class ArgTexts {
 public:
  KRValue Add(BSTR text) {
    KRValue v{};
    v.vt = KR_VT_BSTR;
    if (count_ == kMaxParams || !texts_[count_].Assign(text)) {
      failed_ = true;
      return v;
    }
    v.u.str = const_cast<char *>(texts_[count_++].c_str());
    return v;
  }
  bool failed() const { return failed_; }

 private:
  Utf8Argument texts_[kMaxParams];
  uint32_t count_ = 0;
  bool failed_ = false;
};

// Runs one row for an object: the site lock, then component::Invoke with
// the [in] values, then the result into out (com_object.cpp). texts_failed:
// memory ran out while the arguments were converted.
HRESULT CallRow(DualPart *self, const MethodRow &row, const KRValue *args, uint32_t count,
                ResultOut out, bool texts_failed);

namespace dual {

static_assert(std::is_same_v<types::Bstr::ComIn, BSTR> && types::Long::kVt == VT_I4 &&
                  types::Variant::kVt == VT_VARIANT,
              "the traits' COM types and value types are the system's");

// The COM type of a row parameter: its trait's ComIn, or a pointer to its
// ComRet for the [out,retval] parameter.
template <uint16_t Vt, bool Retval>
struct ComType {
  using Trait = types::OfVt<Vt>;
  static_assert(!std::is_void_v<Trait>, "no parameter of this type (param_types.h)");
  using type = std::conditional_t<Retval, typename Trait::ComRet *, typename Trait::ComIn>;
  static_assert(!std::is_void_v<std::remove_pointer_t<type>>,
                "no parameter of this type and direction (param_types.h)");
};

// An [in] argument as the rows' value: a number as it is, a BSTR as its
// UTF-8 form, which texts keeps for the call.
template <uint16_t Vt, typename C>
KRValue InValue(C v, ArgTexts &texts) {
  using T = types::OfVt<Vt>;
  if constexpr (T::kKind == TypeKind::kText)
    return texts.Add(v);
  else
    return types::ValueOf<T>(static_cast<typename T::In>(v));
}

template <const auto &Rows, size_t I, typename = std::make_index_sequence<Rows[I].param_count - 1>>
struct Slot;

template <const auto &Rows, size_t I, size_t... K>
struct Slot<Rows, I, std::index_sequence<K...>> {
  static constexpr const MethodRow &kRow = Rows[I];
  static constexpr size_t kOut = kRow.param_count - 1;  // the [out,retval] parameter is last
  template <size_t P>
  using Param = typename ComType<kRow.params[P].vt, IsRetval(kRow.params[P])>::type;

  static HRESULT STDMETHODCALLTYPE Call(DualPart *self, Param<K>... in, Param<kOut> out) {
    ArgTexts texts;
    // One more than the arguments, for the rows without any.
    const KRValue args[sizeof...(K) + 1] = {InValue<kRow.params[K].vt>(in, texts)..., KRValue{}};
    return CallRow(self, kRow, args, static_cast<uint32_t>(sizeof...(K)),
                   ResultOut{kRow.params[kOut].vt, out}, texts.failed());
  }
};

// A vtable entry in the array's one pointer type. The cast is sound: the
// pointer is never called as a DualSlot, only by a COM caller through the
// method's own type, which the type library declares (the same slot, the
// same parameters: the interface pointer is the DualPart, whose first member
// is the vtable pointer), and a function pointer converted to another
// function pointer type and back to its own is the same function. The
// calling convention is part of that type: every entry is
// STDMETHODCALLTYPE, as COM calls them (__stdcall on 32-bit x86, the one
// convention on x64), and AsSlot takes only such functions.
template <typename R, typename... A>
DualSlot AsSlot(R(STDMETHODCALLTYPE *f)(DualPart *, A...)) {
  return reinterpret_cast<DualSlot>(f);
}

template <const auto &Rows, size_t... I>
std::array<DualSlot, 7 + sizeof...(I)> MakeVtbl(std::index_sequence<I...>) {
  return {AsSlot(&DualQueryInterface), AsSlot(&DualAddRef),
          AsSlot(&DualRelease),        AsSlot(&DualGetTypeInfoCount),
          AsSlot(&DualGetTypeInfo),    AsSlot(&DualGetIDsOfNames),
          AsSlot(&DualInvoke),         AsSlot(&Slot<Rows, I>::Call)...};
}

}  // namespace dual

// The vtable of the rows' dual interface.
template <const auto &Rows>
inline const std::array<DualSlot, 7 + std::size(Rows)> kDualVtbl =
    dual::MakeVtbl<Rows>(std::make_index_sequence<std::size(Rows)>{});

}  // namespace kr460::component::win

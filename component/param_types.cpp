#include "component/param_types.h"

namespace kr460::component {

const AutomationType *TypeOf(uint16_t vt) {
  const AutomationType *found = nullptr;
  types::Visit(vt, [&](auto t) { found = &kTypeOf<decltype(t)>; });
  return found;
}

bool IsNumberType(uint16_t vt) {
  bool number = false;
  types::Visit(vt, [&](auto t) { number = types::kIsNumber<decltype(t)>; });
  return number;
}

bool IsParameterType(uint16_t vt, bool retval) {
  bool has = false;
  types::Visit(vt, [&](auto t) {
    using T = decltype(t);
    has = retval ? !std::is_void_v<typename T::Ret> : !std::is_void_v<typename T::In>;
  });
  return has;
}

KRValue NumberValue(uint16_t vt, int64_t n) {
  KRValue v{};
  types::Visit(vt, [&](auto t) {
    using T = decltype(t);
    if constexpr (types::kIsNumber<T>) v = types::ValueOf<T>(static_cast<typename T::In>(n));
  });
  return v;
}

bool NumberOf(const KRValue &v, int64_t *out) {
  bool number = false;
  types::Visit(v.vt, [&](auto t) {
    using T = decltype(t);
    if constexpr (types::kIsNumber<T>) {
      *out = v.u.*T::kMember;
      number = true;
    }
  });
  return number;
}

}  // namespace kr460::component

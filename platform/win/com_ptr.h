// A COM interface pointer that holds one reference and releases it once:
// it moves but never copies (a copy would release twice).
//
//   platform::ComPtr<ITypeInfo> info;
//   hr = disp->GetTypeInfo(0, lcid, info.put());
#pragma once
#include "platform/win/unique_handle.h"

namespace kr460::platform {

template <typename T>
struct ComTraits {
  using Type = T *;
  static Type Empty() { return nullptr; }
  static bool Owns(Type p) { return p != nullptr; }
  static void Close(Type p) { p->Release(); }
};

// A ComPtr made of a pointer takes the reference it carries (no AddRef).
template <typename T>
class ComPtr : public UniqueOwner<ComTraits<T>> {
 public:
  using UniqueOwner<ComTraits<T>>::UniqueOwner;

  T *operator->() const { return this->get(); }
  // put() for the calls that hand out a void ** (QueryInterface).
  void **put_void() { return reinterpret_cast<void **>(this->put()); }
};

}  // namespace kr460::platform

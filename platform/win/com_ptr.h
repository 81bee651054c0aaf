// COM's owners: an interface pointer that holds one reference and releases
// it once, a BSTR and a block of the COM task allocator that a call handed
// out. Each moves but never copies (a copy would release twice).
//
//   platform::ComPtr<ITypeInfo> info;
//   hr = disp->GetTypeInfo(0, lcid, info.put());
#pragma once
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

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

using UniqueBstr = UniqueOwner<NullTraits<BSTR, SysFreeString>>;
template <typename T>
using UniqueCoTaskMem = UniqueOwner<NullTraits<T *, CoTaskMemFree>>;

}  // namespace kr460::platform

// A COM interface pointer released when it goes.
#pragma once

namespace kr460::host::win {

template <typename T>
struct ComPtr {
  T *p = nullptr;
  ComPtr() = default;
  ComPtr(const ComPtr &) = delete;
  ComPtr &operator=(const ComPtr &) = delete;
  ~ComPtr() {
    if (p != nullptr) p->Release();
  }
  T **operator&() { return &p; }
  T *operator->() const { return p; }
};

}  // namespace kr460::host::win

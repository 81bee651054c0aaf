// The handle part of the header-only C++ faces (kr460app.hpp, keyissuer.hpp):
// one reference to a control object, made by the module's Create function and
// dropped by its Release function; movable, not copyable.
#ifndef KR460_CONTROL_HANDLE_HPP
#define KR460_CONTROL_HANDLE_HPP

#include <optional>
#include <utility>

#include "kr460/automation.h"

namespace kr460::detail {

template <typename Control, HRESULT (*CreateFn)(KRObject **), void (*ReleaseFn)(KRObject *)>
class ControlHandle {
 public:
  // std::nullopt without memory.
  static std::optional<Control> Create() {
    KRObject *obj = nullptr;
    if (CreateFn(&obj) != S_OK) return std::nullopt;
    return Control(obj);
  }

  ControlHandle(ControlHandle &&other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}
  ControlHandle &operator=(ControlHandle &&other) noexcept {
    if (this != &other) {
      ReleaseFn(obj_);
      obj_ = std::exchange(other.obj_, nullptr);
    }
    return *this;
  }
  ControlHandle(const ControlHandle &) = delete;
  ControlHandle &operator=(const ControlHandle &) = delete;
  ~ControlHandle() { ReleaseFn(obj_); }

  // The underlying object (dispatch form, object safety).
  KRObject *get() const { return obj_; }

 protected:
  explicit ControlHandle(KRObject *obj) : obj_(obj) {}

  KRObject *obj_;
};

}  // namespace kr460::detail

#endif  // KR460_CONTROL_HANDLE_HPP

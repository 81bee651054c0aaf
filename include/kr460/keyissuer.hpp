// Header-only C++ face of the initialization control KeyIssuer.
//
//   auto issuer = kr460::KeyIssuer::Create();   // std::nullopt without memory
//   kr460::KeyIssuer::OnMessage([](const char *text) { std::puts(text); });
//   kr460::KeyIssuer::OnProgress([](const char *id, uint32_t bytes, uint32_t i, uint32_t n) {
//     std::printf("%u/%u %s %u bytes\n", i, n, id, bytes);
//   });
//   int32_t rc = issuer->InitKR460(dev_pin);    // 0 done, a negative code otherwise
//
// A std::string argument is passed up to its first NUL; std::nullopt is the
// null string. The handlers are the module's (one of each per process).
#ifndef KR460_KEYISSUER_HPP
#define KR460_KEYISSUER_HPP

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "kr460/control_handle.hpp"
#include "kr460/keyissuer.h"

namespace kr460 {

class KeyIssuer : public detail::ControlHandle<KeyIssuer, KeyIssuer_Create, KeyIssuer_Release> {
 public:
  using Text = std::optional<std::string>;
  using MessageHandler = std::function<void(const char *text)>;
  using ProgressHandler =
      std::function<void(const char *file_id, uint32_t bytes, uint32_t index, uint32_t total)>;

  int32_t InitKR460(const Text &dev_pin) { return St(KeyIssuer_InitKR460, dev_pin); }
  int32_t ResetPIN(const Text &dev_pin) { return St(KeyIssuer_ResetPIN, dev_pin); }

  // An empty handler restores the default (messages to standard error, no
  // progress).
  static void OnMessage(MessageHandler h) {
    Message() = std::move(h);
    KeyIssuer_SetMessageCallback(Message() ? &CallMessage : nullptr, nullptr);
  }
  static void OnProgress(ProgressHandler h) {
    Progress() = std::move(h);
    KeyIssuer_SetProgressCallback(Progress() ? &CallProgress : nullptr, nullptr);
  }

 private:
  friend ControlHandle;  // Create makes the object through the private constructor
  explicit KeyIssuer(KRObject *obj) : ControlHandle(obj) {}

  template <typename F>
  int32_t St(F f, const Text &t) {
    int32_t v = -3;  // stays so only for an object that is gone (E_POINTER)
    f(obj_, t ? t->c_str() : nullptr, &v);
    return v;
  }

  static MessageHandler &Message() {
    static MessageHandler h;
    return h;
  }
  static ProgressHandler &Progress() {
    static ProgressHandler h;
    return h;
  }
  static void CallMessage(void *, const char *text) {
    if (Message()) Message()(text);
  }
  static void CallProgress(void *, const char *id, uint32_t bytes, uint32_t index, uint32_t total) {
    if (Progress()) Progress()(id, bytes, index, total);
  }
};

}  // namespace kr460

#endif  // KR460_KEYISSUER_HPP

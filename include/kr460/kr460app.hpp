// Header-only C++ face of the application control KR460App.
//
//   auto app = kr460::KR460App::Create();       // std::nullopt without memory
//   if (app->Open() == 0 && app->VerifyPIN(0, "12345678") == 0)
//     if (auto sn = app->GetSN()) std::puts(sn->c_str());
//   app->Close();
//
// Status methods return the status (0 done, negative codes as in
// kr460app.h); string methods return std::nullopt when the method did not
// do its work (S_FALSE). A std::string argument is passed up to its first
// NUL; std::nullopt is the null string.
#ifndef KR460_KR460APP_HPP
#define KR460_KR460APP_HPP

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "kr460/control_handle.hpp"
#include "kr460/kr460app.h"

namespace kr460 {

class KR460App : public detail::ControlHandle<KR460App, KR460App_Create, KR460App_Release> {
 public:
  using Text = std::optional<std::string>;

  Text GetSN() {
    return Str([&](char **o) { return KR460App_GetSN(obj_, o); });
  }
  // The token count; *hr (if given) tells whether discovery ran without error.
  uint32_t Enum(HRESULT *hr = nullptr) {
    uint32_t n = 0;
    HRESULT r = KR460App_Enum(obj_, &n);
    if (hr != nullptr) *hr = r;
    return n;
  }
  int32_t Open() {
    return St([&](int32_t *o) { return KR460App_Open(obj_, o); });
  }
  int32_t VerifyPIN(uint32_t type, const Text &pin) {
    return St([&](int32_t *o) { return KR460App_VerifyPIN(obj_, type, C(pin), o); });
  }
  int32_t Write(uint32_t offset, uint32_t length, const Text &data) {
    return St([&](int32_t *o) { return KR460App_Write(obj_, offset, length, C(data), o); });
  }
  Text Read(uint16_t offset, uint8_t length) {
    return Str([&](char **o) { return KR460App_Read(obj_, offset, length, o); });
  }
  Text RSAEncrypt(const Text &in) {
    return Str([&](char **o) { return KR460App_RSAEncrypt(obj_, C(in), o); });
  }
  Text RSADecrypt(const Text &in) {
    return Str([&](char **o) { return KR460App_RSADecrypt(obj_, C(in), o); });
  }
  int32_t SetTDESKey(const Text &key) {
    return St([&](int32_t *o) { return KR460App_SetTDESKey(obj_, C(key), o); });
  }
  Text TDESEncrypt(const Text &in) {
    return Str([&](char **o) { return KR460App_TDESEncrypt(obj_, C(in), o); });
  }
  Text TDESDecrypt(const Text &in) {
    return Str([&](char **o) { return KR460App_TDESDecrypt(obj_, C(in), o); });
  }
  Text GetCustomerName() {
    return Str([&](char **o) { return KR460App_GetCustomerName(obj_, o); });
  }
  int32_t SetCustomerName(const Text &seed) {
    return St([&](int32_t *o) { return KR460App_SetCustomerName(obj_, C(seed), o); });
  }
  int32_t ChangPIN(uint32_t type, const Text &old_pin, const Text &new_pin, uint8_t tries) {
    return St([&](int32_t *o) {
      return KR460App_ChangPIN(obj_, type, C(old_pin), C(new_pin), tries, o);
    });
  }
  int32_t GenRSAKey() {
    return St([&](int32_t *o) { return KR460App_GenRSAKey(obj_, o); });
  }
  Text ReadData(int32_t offset, int32_t length) {
    return Str([&](char **o) { return KR460App_ReadData(obj_, offset, length, o); });
  }
  // The library's close result (the method always returns S_OK).
  int32_t Close() {
    return St([&](int32_t *o) { return KR460App_Close(obj_, o); });
  }
  Text ReadData2(uint16_t offset, uint8_t length) {
    return Str([&](char **o) { return KR460App_ReadData2(obj_, offset, length, o); });
  }
  int32_t OpenDevice(uint8_t index, const Text &customer) {
    return St([&](int32_t *o) { return KR460App_OpenDevice(obj_, index, C(customer), o); });
  }
  Text Sign(const Text &in, int32_t length) {
    return Str([&](char **o) { return KR460App_Sign(obj_, C(in), length, o); });
  }
  Text ExportPubKey(const Text &user_pin) {
    return Str([&](char **o) { return KR460App_ExportPubKey(obj_, C(user_pin), o); });
  }

 private:
  friend ControlHandle;  // Create makes the object through the private constructor
  explicit KR460App(KRObject *obj) : ControlHandle(obj) {}

  static const char *C(const Text &t) { return t ? t->c_str() : nullptr; }

  template <typename F>
  static int32_t St(F f) {
    int32_t v = -3;  // stays so only for an object that is gone (E_POINTER)
    f(&v);
    return v;
  }

  template <typename F>
  static Text Str(F f) {
    char *s = nullptr;
    if (f(&s) != S_OK || s == nullptr) return std::nullopt;
    std::unique_ptr<char, void (*)(char *)> owned(s, KR460App_FreeString);
    return std::string(owned.get());
  }
};

}  // namespace kr460

#endif  // KR460_KR460APP_HPP

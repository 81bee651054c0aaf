// How every method runs: the object and result pointers are checked, the
// module lock is held for the whole call, and a lack of memory anywhere
// ends the method with S_FALSE (status -4).
#pragma once
#include <cstdint>
#include <new>

#include "appcontrol/identity.h"
#include "component/control_class.h"
#include "component/module.h"

namespace kr460::app {

// Status codes of the methods.
enum Status : int32_t {
  kDone = 0,
  kDiscoveryError = -1,
  kCustomerMismatch = -2,
  kNoToken = -3,
  kMissing = -4,
  kPinRefused = -5,
  kWriteFailed = -6,
  kSeedRefused = -7,
  kChangeRefused = -8,
  kWrongLength = -9,
  kKeyGenFailed = -10,
  kDevPinNotVerified = -11,
};

inline bool Callable(KRObject *obj, const void *result) {
  return result != nullptr && component::IsObjectOf(AppClass(), obj);
}

// A method with a status result: body() gives the status.
template <typename Body>
HRESULT StatusCall(KRObject *obj, int32_t *lRet, Body body) {
  if (!Callable(obj, lRet)) return E_POINTER;
  component::MethodLock lock;
  int32_t status;
  try {
    status = body();
  } catch (const std::bad_alloc &) {
    status = kMissing;
  }
  *lRet = status;
  return status == kDone ? S_OK : S_FALSE;
}

// A method with a string result: body() gives a new string, or nullptr when
// the method fails (the result is then left untouched).
template <typename Body>
HRESULT StringCall(KRObject *obj, char **out, Body body) {
  if (!Callable(obj, out)) return E_POINTER;
  component::MethodLock lock;
  char *s = nullptr;
  try {
    s = body();
  } catch (const std::bad_alloc &) {
    s = nullptr;
  }
  if (s == nullptr) return S_FALSE;
  *out = s;
  return S_OK;
}

}  // namespace kr460::app

// How every method of a control runs: the object and result pointers are
// checked (E_POINTER before anything else), the module lock is held for the
// whole call, and a lack of memory anywhere ends the method: a status method
// gives the module's out-of-memory status with S_FALSE, a string method
// S_FALSE with its result untouched. Whatever a method holds (an open token,
// a token list being made) is released by its own guards as the lack of
// memory unwinds it.
//
// Each call also leaves on its object the token library's result behind its
// outcome (Prefix_GetLastResult): 0 when the call was done, else the last
// failing result that the method noted with Lib() or Refuse() during the
// call (0 when it noted none).
#pragma once
#include <cstdint>
#include <new>

#include "component/module.h"
#include "component/module_shell.h"

namespace kr460::component {

// The library result that an object keeps from its last call
// (control_class.cpp).
void SetLastResult(KRObject *obj, uint32_t code);

inline bool Callable(KRObject *obj, const void *result) {
  return result != nullptr && IsObjectOf(ThisClass(), obj);
}

// A method that writes its own result: body() gives the HRESULT.
template <typename Result, typename Body>
HRESULT MethodCall(KRObject *obj, Result *result, Body body) {
  if (!Callable(obj, result)) return E_POINTER;
  MethodLock lock;
  CallResult() = 0;
  const HRESULT hr = body();
  SetLastResult(obj, hr == S_OK ? 0 : CallResult());
  return hr;
}

// A method with a status result: body() gives the status, 0 for done.
template <typename Body>
HRESULT StatusCall(KRObject *obj, int32_t *status, Body body) {
  return MethodCall(obj, status, [&] {
    int32_t s;
    try {
      s = body();
    } catch (const std::bad_alloc &) {
      s = kThisModule.out_of_memory_status;
    }
    *status = s;
    return s == 0 ? S_OK : S_FALSE;
  });
}

// A method with a string result: body() gives a new string, or nullptr when
// the method fails (the result is then left untouched).
template <typename Body>
HRESULT StringCall(KRObject *obj, char **out, Body body) {
  return MethodCall(obj, out, [&] {
    char *s = nullptr;
    try {
      s = body();
    } catch (const std::bad_alloc &) {
      s = nullptr;
    }
    if (s == nullptr) return S_FALSE;
    *out = s;
    return S_OK;
  });
}

}  // namespace kr460::component

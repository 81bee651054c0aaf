// The module's own lifetime count and call lock. This library is linked
// statically into each control module, so every module has its own.
#pragma once
#include <cstdint>
#include <mutex>

#include "kr460/automation.h"

namespace kr460::component {

// Live objects plus LockServer locks.
void ModuleAddRef();
void ModuleRelease();
long ModuleLockCount();

// IClassFactory::LockServer of the module's class object (both forms): a
// lock counts as a live object; an unlock without a lock changes nothing, so
// that it cannot take the place of a live object's count.
void LockServer(bool lock);

// S_OK when no object lives and no LockServer lock is held, else S_FALSE.
HRESULT CanUnloadNow();

// One lock per module, held for the whole of each method call (and of each
// registration, callback setting and DllCanUnloadNow), so that calls from
// different threads never overlap on the module state. Recursive: a host
// callback made during a call may call in.
std::recursive_mutex &ModuleMutex();

// The token library result noted during the call in progress on this
// thread; MethodCall (method_call.h) clears it before each call and
// leaves it on the object after a call that was not done.
uint32_t &CallResult();

// Notes a library call's result when it failed and passes it on:
//   if (Lib(KRWriteFile(...)) != KR_OK) return kWriteFailed;
inline uint32_t Lib(uint32_t result) {
  if (result != 0) CallResult() = result;
  return result;
}

// Notes the library's code of the same meaning for a refusal of the
// control's own (KR_ERR_CONTEXT: no token open; KR_ERR_PARAMETER: an
// argument out of range; ..._PIN_NOT_VERIFIED: the PIN mark is clear).
inline void Refuse(uint32_t code) { CallResult() = code; }

class MethodLock {
 public:
  MethodLock() : guard_(ModuleMutex()) {}
  MethodLock(const MethodLock &) = delete;
  MethodLock &operator=(const MethodLock &) = delete;

 private:
  std::lock_guard<std::recursive_mutex> guard_;
};

}  // namespace kr460::component

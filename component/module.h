// The module's own lifetime count and call lock. This library is linked
// statically into each control module, so every module has its own.
#pragma once
#include <mutex>

#include "kr460/automation.h"

namespace kr460::component {

// Live objects plus LockServer locks.
void ModuleAddRef();
void ModuleRelease();
long ModuleLockCount();

// S_OK when no object lives and no LockServer lock is held, else S_FALSE.
HRESULT CanUnloadNow();

// One lock per module, held for the whole of each method call (and of each
// registration, callback setting and DllCanUnloadNow), so that calls from
// different threads never overlap on the module state. Recursive: a host
// callback made during a call may call in.
std::recursive_mutex &ModuleMutex();

class MethodLock {
 public:
  MethodLock() : guard_(ModuleMutex()) {}
  MethodLock(const MethodLock &) = delete;
  MethodLock &operator=(const MethodLock &) = delete;

 private:
  std::lock_guard<std::recursive_mutex> guard_;
};

}  // namespace kr460::component

#include "component/module.h"

#include <atomic>

namespace kr460::component {
namespace {
std::atomic<long> g_lock_count{0};
std::atomic<long> g_server_locks{0};  // the share of g_lock_count that LockServer holds
}  // namespace

void ModuleAddRef() { g_lock_count.fetch_add(1, std::memory_order_relaxed); }
// Pairs with the acquire load in ModuleLockCount, so a thread reading 0 also sees the work done
// before the releases.
void ModuleRelease() { g_lock_count.fetch_sub(1, std::memory_order_acq_rel); }
long ModuleLockCount() { return g_lock_count.load(std::memory_order_acquire); }

void LockServer(bool lock) {
  if (lock) {
    g_server_locks.fetch_add(1);
    ModuleAddRef();
    return;
  }
  long held = g_server_locks.load();
  while (held > 0 && !g_server_locks.compare_exchange_weak(held, held - 1)) {
  }
  if (held > 0) ModuleRelease();
}

HRESULT CanUnloadNow() { return ModuleLockCount() == 0 ? S_OK : S_FALSE; }

uint32_t &CallResult() {
  // Per thread: a call notes and reads it on its own thread, and the
  // issuing steps that the host runs on several tokens at once note it too.
  thread_local uint32_t result = 0;
  return result;
}

std::recursive_mutex &ModuleMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

}  // namespace kr460::component

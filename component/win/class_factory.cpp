/*
 * Hands out the module's one static class object and creates controls through it. GetClassFactory
 * checks the CLSID, the factory's QueryInterface checks the IID, and CreateInstance passes on to
 * ComObject::Create. LockServer keeps its own count beside the module's, so that it can tell
 * whether an unlock has a lock to undo.
 */
#include "component/win/class_factory.h"

#include <atomic>

#include "component/module.h"
#include "component/module_shell.h"
#include "component/win/com_object.h"

namespace kr460::component::win {
namespace {

// LockServer locks; an unlock without a lock changes nothing, so that it
// cannot take the place of a live object's count.
std::atomic<long> g_server_locks{0};

class ClassFactory final : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID iid, void **out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IClassFactory)) return E_NOINTERFACE;
    *out = static_cast<IClassFactory *>(this);
    // No AddRef is needed, because the static factory is not freed by its references.
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }

  STDMETHODIMP CreateInstance(IUnknown *outer, REFIID iid, void **out) override {
    return ComObject::Create(outer, iid, out);
  }

  STDMETHODIMP LockServer(BOOL lock) override {
    if (lock) {
      g_server_locks.fetch_add(1);
      ModuleAddRef();
      return S_OK;
    }
    long held = g_server_locks.load();
    // A failed exchange reloads held. If two threads unlock a count of 1, one swaps it to 0 and
    // releases the module; the other then sees 0 and releases nothing.
    while (held > 0 && !g_server_locks.compare_exchange_weak(held, held - 1)) {
    }
    if (held > 0) ModuleRelease();
    return S_OK;
  }
};

ClassFactory g_factory;

}  // namespace

HRESULT GetClassFactory(REFCLSID clsid, REFIID iid, void **out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (!IsEqualCLSID(clsid, ThisTypeInfo()->clsid)) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(iid, out);
}

}  // namespace kr460::component::win

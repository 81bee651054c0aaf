#include "component/win/type_library.h"

#include <mutex>

#include "component/module_shell.h"
#include "component/win/this_module.h"
#include "platform/win/com_ptr.h"

namespace kr460::component::win {
namespace {

using platform::ComPtr;

struct Loaded {
  ComPtr<ITypeLib> library;
  ComPtr<ITypeInfo> dispatch_info;
  ComPtr<ITypeInfo> interface_info;
  ComPtr<ITypeInfo> class_info;
};

std::mutex &LoadMutex() {
  static std::mutex m;
  return m;
}

// Never destroyed: what is still loaded when the process ends is not
// released (COM may be gone by then); ReleaseTypeLibrary drops it before.
Loaded &Cache() {
  static Loaded &loaded = *new Loaded;
  return loaded;
}

void Drop(Loaded &l) {
  l.class_info.reset();
  l.interface_info.reset();
  l.dispatch_info.reset();
  l.library.reset();
}

// Loads the library and both type informations, all or nothing.
HRESULT Load(Loaded &l) {
  if (l.library) return S_OK;
  const std::wstring path = ThisModulePath();
  if (path.empty()) return HRESULT_FROM_WIN32(GetLastError());
  const KRTypeInfo &info = *ThisTypeInfo();
  // The module's path names its TYPELIB 1; nothing is registered.
  HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, l.library.put());
  if (SUCCEEDED(hr)) hr = l.library->GetTypeInfoOfGuid(info.iid, l.dispatch_info.put());
  // A dual interface's own type information is its dispatch form; the
  // vtable form is the one it refers to as its implemented type -1.
  HREFTYPE vtable = 0;
  if (SUCCEEDED(hr)) hr = l.dispatch_info->GetRefTypeOfImplType(static_cast<UINT>(-1), &vtable);
  if (SUCCEEDED(hr)) hr = l.dispatch_info->GetRefTypeInfo(vtable, l.interface_info.put());
  if (SUCCEEDED(hr)) hr = l.library->GetTypeInfoOfGuid(info.clsid, l.class_info.put());
  if (FAILED(hr)) Drop(l);
  return hr;
}

template <typename T>
HRESULT Hand(const ComPtr<T> &p, T **out) {
  p->AddRef();
  *out = p.get();
  return S_OK;
}

}  // namespace

HRESULT ThisTypeLibrary(ITypeLib **out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  std::lock_guard<std::mutex> g(LoadMutex());
  const HRESULT hr = Load(Cache());
  // The lock still covers the AddRef in Hand, so ReleaseTypeLibrary cannot release the cached
  // pointer between the load and the hand-out.
  return FAILED(hr) ? hr : Hand(Cache().library, out);
}

HRESULT DispatchTypeInfo(ITypeInfo **out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  std::lock_guard<std::mutex> g(LoadMutex());
  const HRESULT hr = Load(Cache());
  return FAILED(hr) ? hr : Hand(Cache().dispatch_info, out);
}

HRESULT InterfaceTypeInfo(ITypeInfo **out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  std::lock_guard<std::mutex> g(LoadMutex());
  const HRESULT hr = Load(Cache());
  return FAILED(hr) ? hr : Hand(Cache().interface_info, out);
}

HRESULT ClassTypeInfo(ITypeInfo **out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  std::lock_guard<std::mutex> g(LoadMutex());
  const HRESULT hr = Load(Cache());
  return FAILED(hr) ? hr : Hand(Cache().class_info, out);
}

void ReleaseTypeLibrary() {
  std::lock_guard<std::mutex> g(LoadMutex());
  // Pointers handed out earlier stay valid, as each carries its own reference.
  Drop(Cache());
}

}  // namespace kr460::component::win

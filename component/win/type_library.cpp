/*
 * Loads the module's type library on the first request and caches it with three type informations
 * taken from it. Each getter nulls its out pointer, takes the mutex, loads if needed and hands out
 * a reference of the caller's own. ReleaseTypeLibrary empties the cache, and a later getter call
 * fills it again.
 */
#include "component/win/type_library.h"

#include <mutex>

#include "component/module_shell.h"
#include "component/win/this_module.h"

namespace kr460::component::win {
namespace {

// Owns one reference per non-null pointer. It has no destructor, so only Drop gives them back.
struct Loaded {
  ITypeLib *library = nullptr;
  ITypeInfo *dispatch_info = nullptr;
  ITypeInfo *interface_info = nullptr;
  ITypeInfo *class_info = nullptr;
};

std::mutex &LoadMutex() {
  static std::mutex m;
  return m;
}

Loaded &Cache() {
  static Loaded loaded;
  return loaded;
}

void Drop(Loaded &l) {
  if (l.class_info != nullptr) l.class_info->Release();
  if (l.interface_info != nullptr) l.interface_info->Release();
  if (l.dispatch_info != nullptr) l.dispatch_info->Release();
  if (l.library != nullptr) l.library->Release();
  // Nulling the pointers makes a second Drop harmless and lets the next Load start afresh.
  l = Loaded{};
}

// Loads the library and both type informations, all or nothing.
HRESULT Load(Loaded &l) {
  // The library pointer doubles as the loaded flag, which holds because a failed load resets it.
  if (l.library != nullptr) return S_OK;
  const std::wstring path = ThisModulePath();
  if (path.empty()) return HRESULT_FROM_WIN32(GetLastError());
  const KRTypeInfo &info = *ThisTypeInfo();
  // The module's path names its TYPELIB 1; nothing is registered.
  HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, &l.library);
  if (SUCCEEDED(hr)) hr = l.library->GetTypeInfoOfGuid(info.iid, &l.dispatch_info);
  // A dual interface's own type information is its dispatch form; the
  // vtable form is the one it refers to as its implemented type -1.
  HREFTYPE vtable = 0;
  if (SUCCEEDED(hr)) hr = l.dispatch_info->GetRefTypeOfImplType(static_cast<UINT>(-1), &vtable);
  if (SUCCEEDED(hr)) hr = l.dispatch_info->GetRefTypeInfo(vtable, &l.interface_info);
  if (SUCCEEDED(hr)) hr = l.library->GetTypeInfoOfGuid(info.clsid, &l.class_info);
  // If, say, only the class lookup fails, the three pointers already obtained are released too,
  // and the next call tries again.
  if (FAILED(hr)) Drop(l);
  return hr;
}

template <typename T>
HRESULT Hand(T *p, T **out) {
  p->AddRef();
  *out = p;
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

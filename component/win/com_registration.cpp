/*
 * Writes and removes the control's registry entries and its type library registration. Registering
 * picks one scope: the machine's classes key if it opens for writing, else the current user's.
 * Unregistering goes through both, since either may hold an earlier registration. Both directions
 * build their key list with RegistrationEntries, so removal looks for the same keys and value
 * names that were written. A registration step that fails takes back the entries before its error
 * is returned.
 */
#include "component/win/com_registration.h"

#include <oleauto.h>
#include <olectl.h>

#include <new>
#include <string>
#include <vector>

#include "component/guid.h"
#include "component/module_shell.h"
#include "component/registry_entries.h"
#include "component/win/this_module.h"
#include "component/win/type_library.h"
#include "platform/win/com_ptr.h"
#include "platform/win/unique_handle.h"
#include "platform/win/wide_text.h"

// Exported by oleaut32 (Windows Vista and later) but not declared by the
// MinGW headers.
extern "C" HRESULT WINAPI RegisterTypeLibForUser(ITypeLib *library, OLECHAR *path,
                                                 OLECHAR *help_dir);
extern "C" HRESULT WINAPI UnRegisterTypeLibForUser(REFGUID libid, WORD major, WORD minor, LCID lcid,
                                                   SYSKIND syskind);

namespace kr460::component::win {
namespace {

using platform::UniqueHKey;
using platform::Widen;

// Picks the registry root and the matching type library calls together; entries and library have
// to be registered and removed under the same scope.
enum class Scope { kMachine, kUser };

// Creating keys and setting values is not enough here: RegDeleteTreeW also needs the query,
// enumerate and DELETE rights on the key it is given.
constexpr REGSAM kWriteAccess =
    KEY_CREATE_SUB_KEY | KEY_SET_VALUE | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | DELETE;

enum class Missing { kCreate, kSkip };

// The classes key of a scope, opened for writing; empty when the caller
// may not write there or it is missing. For registering, the user's is made
// when it is missing (a fresh profile may lack it); the machine's never is.
UniqueHKey OpenClasses(Scope scope, Missing missing) {
  UniqueHKey key;
  const wchar_t *path = L"Software\\Classes";
  const LSTATUS r =
      scope == Scope::kMachine || missing == Missing::kSkip
          ? RegOpenKeyExW(scope == Scope::kMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, path,
                          0, kWriteAccess, key.put())
          : RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                            kWriteAccess, nullptr, key.put(), nullptr);
  // Callers test just the handle, so a denied key and a missing one look the same to them.
  if (r != ERROR_SUCCESS) key.reset();
  return key;
}

std::wstring ClsidKey(const KRTypeInfo &info) { return L"CLSID\\" + Widen(FormatGuid(info.clsid)); }

bool InClsidKey(const RegistryKey &k, const std::wstring &clsid_key) {
  const std::wstring path = Widen(k.path);
  // A prefix match, so it covers the CLSID key and what lies below it. A path shorter than the
  // prefix does not match. Unlike the registry, the comparison heeds letter case.
  return path.compare(0, clsid_key.size(), clsid_key) == 0;
}

LSTATUS WriteKey(HKEY classes, const RegistryKey &k) {
  UniqueHKey held;
  // Creates missing parent keys too, and opens a key that already exists without touching its
  // other values.
  LSTATUS r = RegCreateKeyExW(classes, Widen(k.path).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_SET_VALUE, nullptr, held.put(), nullptr);
  if (r != ERROR_SUCCESS) return r;
  const HKEY key = held.get();
  for (const auto &[name, data] : k.values) {
    const std::wstring wname = Widen(name), wdata = Widen(data);
    // An entry with an empty name becomes the key's default value. The size is in bytes and
    // includes the terminating zero: "abc" gives (3 + 1) * 2 = 8.
    r = RegSetValueExW(key, name.empty() ? nullptr : wname.c_str(), 0, REG_SZ,
                       reinterpret_cast<const BYTE *>(wdata.c_str()),
                       static_cast<DWORD>((wdata.size() + 1) * sizeof(wchar_t)));
    if (r != ERROR_SUCCESS) break;
  }
  return r;
}

// True when the key has neither subkeys nor values.
bool IsEmptyKey(HKEY key) {
  // A failed query counts as not empty, so in doubt the key is kept.
  DWORD subkeys = 0, values = 0;
  return RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                          nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
         subkeys == 0 && values == 0;
}

// Removes the values a registration wrote into one key, then the key
// itself when nothing else is left in it.
void RemoveKeyValues(HKEY classes, const RegistryKey &k) {
  const std::wstring path = Widen(k.path);
  UniqueHKey key;
  if (RegOpenKeyExW(classes, path.c_str(), 0, KEY_SET_VALUE | KEY_QUERY_VALUE, key.put()) !=
      ERROR_SUCCESS)
    return;
  for (const auto &value : k.values) {
    const std::wstring wname = Widen(value.first);
    RegDeleteValueW(key.get(), value.first.empty() ? nullptr : wname.c_str());
  }
  const bool empty = IsEmptyKey(key.get());
  // The handle is closed before the deletion, because a deleted key lingers until its last handle
  // is closed. The emptiness test has to come first: RegDeleteKeyW refuses a key with subkeys, but
  // would take foreign values along with it.
  key.reset();
  if (empty) RegDeleteKeyW(classes, path.c_str());
}

// Removes the class's entries from one scope's classes key.
void RemoveEntries(HKEY classes, const std::vector<RegistryKey> &entries,
                   const std::wstring &clsid_key) {
  RegDeleteTreeW(classes, clsid_key.c_str());
  // Runs backwards so that a subkey listed after its parent goes first; the parent can then be
  // found empty and removed too.
  for (auto k = entries.rbegin(); k != entries.rend(); ++k)
    if (!InClsidKey(*k, clsid_key)) RemoveKeyValues(classes, *k);
}

// The results are dropped: a library that was not registered in this scope is no error.
void UnregisterTypeLibrary(const KRTypeInfo &info, Scope scope) {
  const LCID lcid = info.typelib_lcid;
  if (scope == Scope::kMachine) {
    UnRegisterTypeLib(info.libid, info.typelib_major, info.typelib_minor, lcid,
                      kTypeLibrarySysKind);
  } else {
    UnRegisterTypeLibForUser(info.libid, info.typelib_major, info.typelib_minor, lcid,
                             kTypeLibrarySysKind);
  }
}

HRESULT RegisterTypeLibrary(const std::wstring &path, Scope scope) {
  platform::ComPtr<ITypeLib> library;
  HRESULT hr = ThisTypeLibrary(library.put());
  if (FAILED(hr)) return hr;
  // Copies, because the registration calls take non-const strings. The folder is the path up to
  // its last backslash: C:\a\b.dll gives C:\a.
  std::wstring file = path;
  std::wstring folder = path.substr(0, path.find_last_of(L'\\'));
  return scope == Scope::kMachine
             ? RegisterTypeLib(library.get(), file.data(), folder.data())
             : RegisterTypeLibForUser(library.get(), file.data(), folder.data());
}

HRESULT Register(HKEY classes, Scope scope, const std::wstring &path) {
  const KRTypeInfo &info = *ThisTypeInfo();
  const std::vector<RegistryKey> entries = RegistrationEntries(info, platform::Narrow(path));
  const std::wstring clsid_key = ClsidKey(info);
  // The CLSID's key is replaced as a whole.
  const LSTATUS gone = RegDeleteTreeW(classes, clsid_key.c_str());
  // A missing key is the normal case of a first registration. Any other error ends the call before
  // a new entry is written.
  if (gone != ERROR_SUCCESS && gone != ERROR_FILE_NOT_FOUND) return HRESULT_FROM_WIN32(gone);
  for (const RegistryKey &k : entries) {
    if (WriteKey(classes, k) != ERROR_SUCCESS) {
      // The full list can be passed even though later entries were not written yet, since
      // RemoveKeyValues skips a key that it cannot open.
      RemoveEntries(classes, entries, clsid_key);
      return SELFREG_E_CLASS;
    }
  }
  if (FAILED(RegisterTypeLibrary(path, scope))) {
    RemoveEntries(classes, entries, clsid_key);
    UnregisterTypeLibrary(info, scope);
    return SELFREG_E_TYPELIB;
  }
  return S_OK;
}

}  // namespace

HRESULT RegisterServer() {
  try {
    const std::wstring path = ThisModulePath();
    if (path.empty()) return SELFREG_E_CLASS;
    const UniqueHKey machine = OpenClasses(Scope::kMachine, Missing::kCreate);
    // The user's scope is tried just when the machine's key does not open. If Register itself
    // fails in the machine's scope, that error is returned with no second attempt.
    if (machine) return Register(machine.get(), Scope::kMachine, path);
    const UniqueHKey user = OpenClasses(Scope::kUser, Missing::kCreate);
    if (!user) return SELFREG_E_CLASS;
    return Register(user.get(), Scope::kUser, path);
  } catch (const std::bad_alloc &) {
    return E_OUTOFMEMORY;
  }
}

HRESULT UnregisterServer() {
  try {
    const KRTypeInfo &info = *ThisTypeInfo();
    // Removal uses the key paths and value names of these entries; their data is not compared with
    // what the registry holds.
    const std::vector<RegistryKey> entries =
        RegistrationEntries(info, platform::Narrow(ThisModulePath()));
    const std::wstring clsid_key = ClsidKey(info);
    for (Scope scope : {Scope::kMachine, Scope::kUser}) {
      // Unregistering makes no key: a scope without classes has nothing of ours.
      const UniqueHKey classes = OpenClasses(scope, Missing::kSkip);
      if (!classes) continue;
      RemoveEntries(classes.get(), entries, clsid_key);
      UnregisterTypeLibrary(info, scope);
    }
    return S_OK;
  } catch (const std::bad_alloc &) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace kr460::component::win

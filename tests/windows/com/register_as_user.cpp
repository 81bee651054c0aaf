// win_register_as_user DLL register|unregister: the DLL's DllRegisterServer
// or DllUnregisterServer in a process whose HKEY_LOCAL_MACHINE has no
// Software\Classes that it may write, as for a user without the right to
// register machine-wide: RegOverridePredefKey points HKEY_LOCAL_MACHINE at
// an empty volatile key of the user's for the call. Exit 0 when the entry
// point gave S_OK.
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t **argv) {
  if (argc != 3 ||
      (std::wcscmp(argv[2], L"register") != 0 && std::wcscmp(argv[2], L"unregister") != 0)) {
    std::fprintf(stderr, "usage: win_register_as_user DLL register|unregister\n");
    return 2;
  }
  const wchar_t *stand_in = L"Software\\KR460 tests\\no machine classes";
  HKEY empty = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, stand_in, 0, nullptr, REG_OPTION_VOLATILE, KEY_READ,
                      nullptr, &empty, nullptr) != ERROR_SUCCESS ||
      RegOverridePredefKey(HKEY_LOCAL_MACHINE, empty) != ERROR_SUCCESS) {
    std::fprintf(stderr, "cannot stand in for HKEY_LOCAL_MACHINE\n");
    return 1;
  }
  HRESULT hr = E_FAIL;
  HMODULE dll = LoadLibraryW(argv[1]);
  using EntryPoint = HRESULT(STDAPICALLTYPE *)();
  const char *name =
      std::wcscmp(argv[2], L"register") == 0 ? "DllRegisterServer" : "DllUnregisterServer";
  if (dll != nullptr) {
    auto entry =
        reinterpret_cast<EntryPoint>(reinterpret_cast<void (*)()>(GetProcAddress(dll, name)));
    if (entry != nullptr) hr = entry();
  }
  RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
  RegCloseKey(empty);
  RegDeleteKeyW(HKEY_CURRENT_USER, stand_in);
  RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\KR460 tests");
  if (hr != S_OK) std::fprintf(stderr, "%s: 0x%08lX\n", name, static_cast<unsigned long>(hr));
  return hr == S_OK ? 0 : 1;
}

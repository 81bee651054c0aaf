// kr460 register / unregister on Windows: the module's DllRegisterServer
// and DllUnregisterServer, as regsvr32 calls them.
#include <windows.h>
#include <ole2.h>

#include <cstdio>
#include <vector>

#include "host/commands.h"
#include "host/hex_code.h"
#include "platform/win/wide_text.h"

namespace kr460::host {
namespace {

using EntryFn = HRESULT(STDAPICALLTYPE *)();

int CallEntry(const std::string &module, const char *entry, const char *done) {
  // Load exactly the named file, never one found on the DLL search path.
  const std::wstring wide = platform::Widen(module);
  DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  std::vector<wchar_t> full(n + 1);
  if (n == 0 || GetFullPathNameW(wide.c_str(), n + 1, full.data(), nullptr) == 0)
    return Fail("no module " + module);
  const std::string path = platform::Narrow(full.data());
  if (GetFileAttributesW(full.data()) == INVALID_FILE_ATTRIBUTES) return Fail("no module " + path);
  HMODULE h = LoadLibraryExW(full.data(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (h == nullptr)
    return Fail("cannot load " + path + ": " + platform::SystemErrorText(GetLastError()));
  auto fn = reinterpret_cast<EntryFn>(reinterpret_cast<void *>(GetProcAddress(h, entry)));
  if (fn == nullptr) {
    FreeLibrary(h);
    return Fail(path + " has no " + entry + ": not a control module");
  }
  const HRESULT init = OleInitialize(nullptr);
  const HRESULT hr = fn();
  if (SUCCEEDED(init)) OleUninitialize();
  FreeLibrary(h);
  if (hr != S_OK)
    return Fail(std::string(entry) + " of " + path + " failed (" +
                HexCode(static_cast<uint32_t>(hr)) +
                "); registering machine-wide needs administrator rights");
  std::printf("%s %s\n", done, path.c_str());
  return 0;
}

}  // namespace

void AddRegisterCommands(CLI::App &app, CommandContext &ctx) {
  static std::string reg_module, unreg_module;
  CLI::App *reg = app.add_subcommand(
      "register",
      "Register a control module (KR460App.dll, KeyIssuer.DLL) through its DllRegisterServer, "
      "as regsvr32 does");
  reg->add_option("MODULE", reg_module, "the module file, e.g. KR460App.dll")->required();
  reg->callback(
      [&ctx] { ctx.exit_code = CallEntry(reg_module, "DllRegisterServer", "registered"); });
  CLI::App *unreg = app.add_subcommand(
      "unregister", "Unregister a control module through its DllUnregisterServer (regsvr32 /u)");
  unreg->add_option("MODULE", unreg_module, "the module file")->required();
  unreg->callback(
      [&ctx] { ctx.exit_code = CallEntry(unreg_module, "DllUnregisterServer", "unregistered"); });
}

}  // namespace kr460::host

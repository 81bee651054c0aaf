// kr460 register / unregister on Windows: the module's DllRegisterServer
// and DllUnregisterServer, as regsvr32 calls them. With --user the call runs
// as for a user who may not write the machine's classes: for the call,
// HKEY_LOCAL_MACHINE stands for an empty key that this process opened for
// reading only, so the module registers under (or unregisters from)
// HKEY_CURRENT_USER\Software\Classes alone, even for an administrator.
#include <windows.h>
#include <ole2.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "host/commands.h"
#include "host/hex_code.h"
#include "host/win/secure_folder_command.h"
#include "platform/win/unique_handle.h"
#include "platform/win/wide_text.h"

namespace kr460::host {
namespace {

using EntryFn = HRESULT(STDAPICALLTYPE *)();

// HKEY_LOCAL_MACHINE of this process, redirected to a read-only stand-in
// while the object lives. The stand-in is a volatile key of the user's,
// removed again (with its parent, when that was made for it) at the end.
class MachineHidden {
 public:
  MachineHidden() {
    DWORD made = 0;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kParent, 0, nullptr, REG_OPTION_VOLATILE,
                        KEY_READ | KEY_CREATE_SUB_KEY, nullptr, parent_.put(),
                        &made) != ERROR_SUCCESS) {
      parent_.reset();
      return;
    }
    made_parent_ = made == REG_CREATED_NEW_KEY;
    // One stand-in per process, so that two calls at once keep apart.
    child_ = L"no machine classes " + std::to_wstring(GetCurrentProcessId());
    if (RegCreateKeyExW(parent_.get(), child_.c_str(), 0, nullptr, REG_OPTION_VOLATILE, KEY_READ,
                        nullptr, stand_in_.put(), nullptr) != ERROR_SUCCESS) {
      stand_in_.reset();
      return;
    }
    ok_ = RegOverridePredefKey(HKEY_LOCAL_MACHINE, stand_in_.get()) == ERROR_SUCCESS;
  }
  ~MachineHidden() {
    if (ok_) RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    if (stand_in_) {
      stand_in_.reset();
      RegDeleteKeyW(parent_.get(), child_.c_str());
    }
    if (parent_) {
      parent_.reset();
      if (made_parent_) RegDeleteKeyW(HKEY_CURRENT_USER, kParent);
    }
  }
  MachineHidden(const MachineHidden &) = delete;
  MachineHidden &operator=(const MachineHidden &) = delete;
  bool ok() const { return ok_; }

 private:
  static constexpr const wchar_t *kParent = L"Software\\kr460-register";
  platform::UniqueHKey parent_;
  std::wstring child_;
  platform::UniqueHKey stand_in_;
  bool made_parent_ = false;
  bool ok_ = false;
};

int CallEntry(const std::string &module, const char *entry, const char *done, bool user) {
  // Load exactly the named file, never one found on the DLL search path.
  const std::wstring wide = platform::Widen(module);
  DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  std::vector<wchar_t> full(n + 1);
  if (n == 0 || GetFullPathNameW(wide.c_str(), n + 1, full.data(), nullptr) == 0)
    return Fail("no module " + module);
  const std::string path = platform::Narrow(full.data());
  if (GetFileAttributesW(full.data()) == INVALID_FILE_ATTRIBUTES) return Fail("no module " + path);
  platform::UniqueModule h(LoadLibraryExW(full.data(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
  if (!h) return Fail("cannot load " + path + ": " + platform::SystemErrorText(GetLastError()));
  auto fn = reinterpret_cast<EntryFn>(reinterpret_cast<void *>(GetProcAddress(h.get(), entry)));
  if (fn == nullptr) return Fail(path + " has no " + entry + ": not a control module");
  const HRESULT init = OleInitialize(nullptr);
  HRESULT hr = E_FAIL;
  bool hidden_ok = true;
  {
    std::optional<MachineHidden> hidden;
    if (user) hidden.emplace();
    hidden_ok = !user || hidden->ok();
    if (hidden_ok) hr = fn();
  }
  if (SUCCEEDED(init)) OleUninitialize();
  h.reset();
  if (!hidden_ok) return Fail("cannot keep the machine's classes from " + path + " for --user");
  if (hr != S_OK)
    return Fail(std::string(entry) + " of " + path + " failed (" +
                HexCode(static_cast<uint32_t>(hr)) + ")" +
                (user ? "" : "; registering machine-wide needs administrator rights"));
  std::printf("%s %s%s\n", done, path.c_str(), user ? " for this user" : "");
  return 0;
}

}  // namespace

void AddRegisterCommands(CLI::App &app, CommandContext &ctx) {
  static std::string reg_module, unreg_module;
  static bool reg_user = false, unreg_user = false;
  CLI::App *reg = app.add_subcommand(
      "register",
      "Register a control module (KR460App.dll, KeyIssuer.DLL) through its DllRegisterServer, "
      "as regsvr32 does");
  reg->add_option("MODULE", reg_module, "the module file, e.g. KR460App.dll")->required();
  reg->add_flag("--user", reg_user,
                "register for this user only (HKEY_CURRENT_USER\\Software\\Classes), "
                "even with administrator rights");
  reg->callback([&ctx] {
    ctx.exit_code = CallEntry(reg_module, "DllRegisterServer", "registered", reg_user);
  });
  CLI::App *unreg = app.add_subcommand(
      "unregister", "Unregister a control module through its DllUnregisterServer (regsvr32 /u)");
  unreg->add_option("MODULE", unreg_module, "the module file")->required();
  unreg->add_flag("--user", unreg_user,
                  "remove this user's registration only, never the machine's");
  unreg->callback([&ctx] {
    ctx.exit_code = CallEntry(unreg_module, "DllUnregisterServer", "unregistered", unreg_user);
  });
  AddSecureFolderCommand(app, ctx);
}

}  // namespace kr460::host

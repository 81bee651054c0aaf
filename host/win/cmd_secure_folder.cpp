// kr460 secure-folder FOLDER on Windows: the installer's step that closes a
// machine-wide install folder to everyone but Administrators and SYSTEM
// (Users may read and run what is in it) before it puts any file there. A
// folder of its own outside Program Files would otherwise keep what its
// parent hands down (on a drive's root: "Authenticated Users: Modify"), and
// anyone could replace the registered KR460App.dll or put a DLL beside
// kr460.exe.
#include <windows.h>

#include <cstdio>
#include <string>

#include "host/commands.h"
#include "host/win/secure_folder_command.h"
#include "platform/win/folder_security.h"
#include "platform/win/unique_handle.h"
#include "platform/win/wide_text.h"

namespace kr460::host {
namespace {

bool Exists(const std::wstring &path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// "" when `folder` may be taken over: not the root of a drive or share, and
// either empty or holding an earlier installation (its kr460.exe and
// Uninstall.exe). Everything below it gets the new owner and DACL, so a
// folder of other things (C:\, a system folder, someone's tools) is refused.
std::string NotAnInstallFolder(const std::wstring &folder) {
  wchar_t full[MAX_PATH], volume[MAX_PATH];
  const DWORD n = GetFullPathNameW(folder.c_str(), MAX_PATH, full, nullptr);
  if (n == 0 || n >= MAX_PATH) return "cannot be resolved to a full path";
  std::wstring path = full;
  while (path.size() > 3 && path.back() == L'\\') path.pop_back();
  if (GetVolumePathNameW(path.c_str(), volume, MAX_PATH) &&
      CompareStringOrdinal((path + L"\\").c_str(), -1, volume, -1, TRUE) == CSTR_EQUAL)
    return "is the root of a drive or share";
  if (Exists(path + L"\\kr460.exe") && Exists(path + L"\\Uninstall.exe")) return "";
  WIN32_FIND_DATAW entry;
  const platform::UniqueFind find(FindFirstFileExW((path + L"\\*").c_str(), FindExInfoBasic, &entry,
                                                   FindExSearchNameMatch, nullptr, 0));
  if (!find) return "cannot be listed";
  bool empty = true;
  do {
    const std::wstring name = entry.cFileName;
    if (name != L"." && name != L"..") empty = false;
  } while (empty && FindNextFileW(find.get(), &entry));
  return empty ? "" : "holds other files than an earlier installation of kr460";
}

}  // namespace

void AddSecureFolderCommand(CLI::App &app, CommandContext &ctx) {
  static std::string folder;
  CLI::App *sub = app.add_subcommand(
      "secure-folder",
      "Give an install folder (and what is already in it) the machine-wide security: owner "
      "Administrators; Administrators and SYSTEM full control, Users read and execute; nothing "
      "inherited from above (needs administrator rights)");
  sub->add_option("FOLDER", folder,
                  "the folder: empty, or holding an earlier installation; not a drive's root")
      ->required();
  sub->callback([&ctx] {
    std::string why = NotAnInstallFolder(platform::Widen(folder));
    if (!why.empty()) {
      ctx.exit_code = Fail(folder + " " + why + ": choose an empty or a new folder");
      return;
    }
    if (!platform::SecureMachineFolder(platform::Widen(folder), &why)) {
      ctx.exit_code = Fail(why);
      return;
    }
    std::printf("secured %s\n", folder.c_str());
    ctx.exit_code = 0;
  });
}

}  // namespace kr460::host

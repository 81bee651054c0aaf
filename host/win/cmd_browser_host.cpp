// kr460 install-browser-host / uninstall-browser-host on Windows: the
// native messaging host for Chrome, Edge and Firefox. Each browser finds
// the host through a registry key named org.kr460.host whose default value
// is the path of its manifest:
//   HKCU\Software\Google\Chrome\NativeMessagingHosts\org.kr460.host
//   HKCU\Software\Microsoft\Edge\NativeMessagingHosts\org.kr460.host
//   HKCU\Software\Mozilla\NativeMessagingHosts\org.kr460.host
// (HKLM with --system). Chrome and Edge read one manifest form
// (allowed_origins), Firefox its own (allowed_extensions). A manifest names
// a program without arguments, so it names a launcher, org.kr460.host.bat,
// that runs `kr460.exe native-host` with the browser's arguments. The files
// lie in %LOCALAPPDATA%\kr460\NativeMessagingHosts, or with --system in
// %ProgramData%\kr460\NativeMessagingHosts. Those folders get a DACL of
// their own (platform/win/folder_security.h) and each file is written under a
// new random name and then moved into place.
#include <windows.h>

#include <cstdio>
#include <vector>

#include "host/browser_host_commands.h"
#include "host/browser_manifest.h"
#include "platform/win/folder_security.h"
#include "platform/win/unique_handle.h"
#include "platform/win/wide_text.h"

namespace kr460::host {
namespace {

// What the command line sets, for installing and uninstalling alike. An uninstall finds what an
// install wrote only with the same `system` value, since that picks both the folder and the
// registry root.
struct Options {
  bool system = false;
  std::string browser = "all";
};

// `name` is matched against --browser and `form` selects the manifest file, so browsers of one
// form share one file.
struct Browser {
  const char *name;
  const wchar_t *key;  // under HKCU or HKLM
  ManifestForm form;
};

// Uninstall also walks this whole table to see whether a manifest is still in use, so a browser
// missing here would not keep its manifest alive.
constexpr Browser kBrowsers[] = {
    {"chrome", L"Software\\Google\\Chrome\\NativeMessagingHosts\\org.kr460.host",
     ManifestForm::kChromium},
    {"edge", L"Software\\Microsoft\\Edge\\NativeMessagingHosts\\org.kr460.host",
     ManifestForm::kChromium},
    {"firefox", L"Software\\Mozilla\\NativeMessagingHosts\\org.kr460.host", ManifestForm::kFirefox},
};

// An unset variable and an empty one both give "". The first call counts the terminating null and
// the second does not: for a value of 4 characters they return 5 and 4, so the resize drops the
// null.
std::wstring Env(const wchar_t *name) {
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring v(n, L'\0');
  v.resize(GetEnvironmentVariableW(name, v.data(), n));
  return v;
}

constexpr const wchar_t *kBelowBase = L"kr460\\NativeMessagingHosts";

std::wstring Base(const Options &o, std::string *error) {
  std::wstring base = Env(o.system ? L"ProgramData" : L"LOCALAPPDATA");
  if (base.empty()) *error = std::string(o.system ? "ProgramData" : "LOCALAPPDATA") + " is not set";
  return base;
}

std::wstring Folder(const Options &o, std::string *error) {
  const std::wstring base = Base(o, error);
  return base.empty() ? base : base + L"\\" + kBelowBase;
}

// Firefox needs a file of its own because its manifest differs; Chrome and Edge both get
// org.kr460.host.json.
std::wstring ManifestFile(const std::wstring &dir, ManifestForm form) {
  return dir + (form == ManifestForm::kFirefox ? L"\\org.kr460.host.firefox.json"
                                               : L"\\org.kr460.host.json");
}

std::wstring LauncherFile(const std::wstring &dir) { return dir + L"\\org.kr460.host.bat"; }

std::wstring SelfPath() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    // A path that does not fit is cut and returns the full buffer size, so only a smaller n is a
    // complete path; otherwise the buffer doubles, from 260 to 520 and so on.
    if (n < buf.size()) return std::wstring(buf.data(), n);
    buf.resize(buf.size() * 2);
  }
}

// The pointers lead into kBrowsers, which lives as long as the program.
std::vector<const Browser *> Chosen(const Options &o) {
  std::vector<const Browser *> out;
  for (const Browser &b : kBrowsers)
    if (o.browser == "all" || o.browser == b.name) out.push_back(&b);
  return out;
}

HKEY Root(const Options &o) { return o.system ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

std::string RootName(const Options &o) { return o.system ? "HKLM\\" : "HKCU\\"; }

int Install(const Options &o) {
  std::string error;
  const std::wstring dir = Folder(o, &error);
  if (dir.empty()) return Fail(error);
  const std::wstring self = SelfPath();
  if (self.empty()) return Fail("cannot find kr460.exe's own path");
  // Every user's browser runs the launcher: the folders are made with their
  // own DACL, and folders found there already must be trustworthy.
  if (!platform::MakeTrustedFolders(
          Base(o, &error), kBelowBase,
          o.system ? platform::FolderScope::kMachine : platform::FolderScope::kUser, &error))
    return Fail(error);
  // The launcher echoes nothing: standard output carries frames only. A
  // "%" in the path is written "%%", which the batch file reads as "%".
  const std::string launcher = platform::Narrow(LauncherFile(dir));
  std::string program;
  for (char c : platform::Narrow(self)) program += c == '%' ? std::string("%%") : std::string(1, c);
  if (!platform::ReplaceFileWhole(LauncherFile(dir),
                                  "@echo off\r\n\"" + program + "\" native-host %*\r\n", &error))
    return Fail(error);
  for (const Browser *b : Chosen(o)) {
    const std::wstring manifest = ManifestFile(dir, b->form);
    if (!platform::ReplaceFileWhole(
            manifest, ManifestText(launcher, b->form, ExtensionIdFor(b->form)), &error))
      return Fail(error);
    platform::UniqueHKey key;
    LSTATUS rc =
        RegCreateKeyExW(Root(o), b->key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(), nullptr);
    if (rc == ERROR_SUCCESS)
      rc = RegSetValueExW(key.get(), nullptr, 0, REG_SZ,
                          reinterpret_cast<const BYTE *>(manifest.c_str()),
                          static_cast<DWORD>((manifest.size() + 1) * sizeof(wchar_t)));
    if (rc != ERROR_SUCCESS)
      return Fail("cannot write " + RootName(o) + platform::Narrow(b->key) + ": " +
                  platform::SystemErrorText(static_cast<unsigned long>(rc)) +
                  (o.system ? " (--system needs administrator rights)" : ""));
    std::printf("wrote %s for %s (%s%s)\n", platform::Narrow(manifest).c_str(), b->name,
                RootName(o).c_str(), platform::Narrow(b->key).c_str());
  }
  return 0;
}

// The key's default value, or "" when there is none.
std::wstring KeyValue(HKEY root, const wchar_t *key) {
  wchar_t buf[2048];
  DWORD size = sizeof buf;
  if (RegGetValueW(root, key, nullptr, RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS)
    return {};
  return buf;
}

// Removes keys first, then manifests, then the launcher and folders, because each step depends on
// what the one before left. A key that cannot be removed sets the exit code but does not stop the
// rest.
int Uninstall(const Options &o) {
  std::string error;
  const std::wstring dir = Folder(o, &error);
  if (dir.empty()) return Fail(error);
  int rc = 0;
  for (const Browser *b : Chosen(o)) {
    const std::wstring manifest = ManifestFile(dir, b->form);
    const std::wstring value = KeyValue(Root(o), b->key);
    // A key that names another installation's manifest is not ours.
    if (!value.empty() &&
        CompareStringOrdinal(value.c_str(), -1, manifest.c_str(), -1, TRUE) == CSTR_EQUAL) {
      const LSTATUS del = RegDeleteKeyW(Root(o), b->key);
      if (del != ERROR_SUCCESS) {
        rc = Fail("cannot remove " + RootName(o) + platform::Narrow(b->key) + ": " +
                  platform::SystemErrorText(static_cast<unsigned long>(del)));
        continue;
      }
      std::printf("removed %s%s\n", RootName(o).c_str(), platform::Narrow(b->key).c_str());
    } else if (!value.empty()) {
      std::fprintf(stderr, "kr460: left %s%s alone: it names %s\n", RootName(o).c_str(),
                   platform::Narrow(b->key).c_str(), platform::Narrow(value).c_str());
    }
  }
  // A manifest goes once no browser's key names it any more.
  for (ManifestForm form : {ManifestForm::kChromium, ManifestForm::kFirefox}) {
    const std::wstring manifest = ManifestFile(dir, form);
    bool used = false;
    // Checks every browser, not just the chosen ones: after `--browser chrome`, an Edge key that
    // still names the shared manifest keeps it. A key that could not be deleted above counts too.
    for (const Browser &b : kBrowsers)
      if (b.form == form && CompareStringOrdinal(KeyValue(Root(o), b.key).c_str(), -1,
                                                 manifest.c_str(), -1, TRUE) == CSTR_EQUAL)
        used = true;
    // DeleteFileW fails for a file that is not there, so nothing is printed for a manifest that
    // was never installed.
    if (!used && DeleteFileW(manifest.c_str()))
      std::printf("removed %s\n", platform::Narrow(manifest).c_str());
  }
  // Both manifests name the launcher, so it goes only when neither is left.
  if (GetFileAttributesW(ManifestFile(dir, ManifestForm::kChromium).c_str()) ==
          INVALID_FILE_ATTRIBUTES &&
      GetFileAttributesW(ManifestFile(dir, ManifestForm::kFirefox).c_str()) ==
          INVALID_FILE_ATTRIBUTES) {
    DeleteFileW(LauncherFile(dir).c_str());
    // RemoveDirectoryW refuses a folder that is not empty, so other files in it survive.
    RemoveDirectoryW(dir.c_str());
    const size_t cut = dir.find_last_of(L'\\');
    RemoveDirectoryW(dir.substr(0, cut).c_str());  // %...%\kr460, once empty
  }
  return rc;
}

// CLI11 keeps references to the fields of `o` and fills them while parsing, so `o` must outlive
// that. The accepted names have to match those in kBrowsers, plus "all"; a name known only here
// would make Chosen return nothing.
void AddOptions(CLI::App *sub, Options &o) {
  sub->add_flag("--system", o.system,
                "for every user (needs administrator rights): HKLM and %ProgramData%");
  sub->add_option("--browser", o.browser, "only this browser; all (the default): every one")
      ->check(CLI::IsMember({"chrome", "edge", "firefox", "all"}));
}

}  // namespace

void AddBrowserHostCommands(CLI::App &app, CommandContext &ctx) {
  AddBrowserHostPair<Options>(
      app, ctx,
      {"Register the native messaging host org.kr460.host for Chrome, Edge and Firefox: its "
       "manifests and launcher in %LOCALAPPDATA%\\kr460\\NativeMessagingHosts and the browsers' "
       "registry keys under HKCU",
       AddOptions, Install, Uninstall});
}

}  // namespace kr460::host

// The browser host checks on Windows: for every browser found (its program
// on PATH or in the system's App Paths), the key through which it finds the
// host (HKCU, then HKLM, as the browsers read them), the manifest that key
// names, in the form install-browser-host writes, and the launcher it names
// running an existing kr460.exe.
#include <windows.h>

#include "host/doctor.h"
#include "platform/win/unique_handle.h"
#include "platform/win/wide_text.h"

namespace kr460::host::doctor {
namespace {

struct Browser {
  const char *name;
  const wchar_t *program;  // on PATH or in App Paths
  const wchar_t *key;      // under HKCU or HKLM
  bool firefox_form;
};

constexpr Browser kBrowsers[] = {
    {"chrome", L"chrome.exe", L"Software\\Google\\Chrome\\NativeMessagingHosts\\org.kr460.host",
     false},
    {"edge", L"msedge.exe", L"Software\\Microsoft\\Edge\\NativeMessagingHosts\\org.kr460.host",
     false},
    {"firefox", L"firefox.exe", L"Software\\Mozilla\\NativeMessagingHosts\\org.kr460.host", true},
};

std::wstring KeyValue(HKEY root, const std::wstring &key) {
  wchar_t buf[2048];
  DWORD size = sizeof buf;
  if (RegGetValueW(root, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS)
    return {};
  return buf;
}

bool FileThere(const std::wstring &path) {
  const DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool OnPath(const std::wstring &program) {
  wchar_t found[MAX_PATH];
  return SearchPathW(nullptr, program.c_str(), nullptr, MAX_PATH, found, nullptr) > 0;
}

bool Found(const Browser &b) {
  if (OnPath(b.program)) return true;
  const std::wstring app_paths =
      std::wstring(L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\") + b.program;
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE})
    if (!KeyValue(root, app_paths).empty()) return true;
  return false;
}

std::string ReadBytes(const std::wstring &path) {
  const platform::UniqueHandle h(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return {};
  std::string out;
  char buf[4096];
  DWORD n = 0;
  while (out.size() < 65536 && ReadFile(h.get(), buf, sizeof buf, &n, nullptr) && n > 0)
    out.append(buf, n);
  return out;
}

// The program of the launcher's line "PROGRAM" native-host %* ("%%" read
// as "%"), or "" when the file is no such launcher.
std::string LauncherProgram(const std::string &text) {
  const size_t open = text.find("\n\"");
  if (open == std::string::npos) return {};
  const size_t close = text.find('"', open + 2);
  if (close == std::string::npos || text.compare(close + 1, 12, " native-host") != 0) return {};
  std::string program;
  const std::string quoted = text.substr(open + 2, close - open - 2);
  for (size_t i = 0; i < quoted.size(); ++i) {
    program += quoted[i];
    if (quoted[i] == '%' && i + 1 < quoted.size() && quoted[i + 1] == '%') ++i;
  }
  return program;
}

Check BrowserCheck(const Browser &b) {
  const std::string name = std::string("browser-host:") + b.name;
  const std::string fix = std::string("kr460.exe install-browser-host --browser ") + b.name;
  std::wstring manifest = KeyValue(HKEY_CURRENT_USER, b.key);
  std::string where = "HKCU\\" + platform::Narrow(b.key);
  if (manifest.empty()) {
    manifest = KeyValue(HKEY_LOCAL_MACHINE, b.key);
    where = "HKLM\\" + platform::Narrow(b.key);
  }
  if (manifest.empty())
    return {name, Status::kFail,
            "no host key: neither HKCU nor HKLM has " + platform::Narrow(b.key), fix};
  const std::string manifest_text = platform::Narrow(manifest);
  if (!FileThere(manifest))
    return {name, Status::kFail, where + " names " + manifest_text + ", which is missing", fix};
  std::string program;
  const std::string problem = ManifestProblem(ReadBytes(manifest), b.firefox_form, &program);
  if (!problem.empty()) return {name, Status::kFail, manifest_text + ": " + problem, fix};
  std::wstring launcher = platform::Widen(program);
  // A relative path is taken from the manifest's folder.
  if (launcher.size() < 2 || (launcher[1] != L':' && launcher[0] != L'\\'))
    launcher = manifest.substr(0, manifest.find_last_of(L"\\/") + 1) + launcher;
  if (!FileThere(launcher))
    return {name, Status::kFail,
            manifest_text + " names " + platform::Narrow(launcher) + ", which is missing", fix};
  const std::string kr460 = LauncherProgram(ReadBytes(launcher));
  if (kr460.empty())
    return {name, Status::kOk, manifest_text + " names " + platform::Narrow(launcher), {}};
  if (!FileThere(platform::Widen(kr460)))
    return {name, Status::kFail,
            "the launcher " + platform::Narrow(launcher) + " runs " + kr460 + ", which is missing",
            fix};
  return {name, Status::kOk, manifest_text + " runs " + kr460, {}};
}

}  // namespace

void CheckBrowserHosts(const Places &, Checks *out) {
  for (const Browser &b : kBrowsers)
    if (Found(b)) out->push_back(BrowserCheck(b));
}

}  // namespace kr460::host::doctor

// The control checks on Windows, per registry view: each control's class as
// COM finds it (the user's classes, HKCU\Software\Classes, over the
// machine's, HKLM\Software\Classes), its module file and a load of that file
// with its class object; a per-user class that hides a different
// machine-wide one; then the issuing files beside the KeyIssuer module. No
// object is created and no token command runs.
#include <windows.h>
#include <objbase.h>

#include "host/doctor.h"
#include "host/hex_code.h"
#include "platform/win/com_ptr.h"
#include "platform/win/unique_handle.h"
#include "platform/win/wide_text.h"

namespace kr460::host::doctor {
namespace {

// The registry views whose classes are checked, with the suffix of their
// checks' names. The 32-bit controls (a 32-bit build, registered in the
// 32-bit view by the installer) are to come as {":x86", KEY_WOW64_32KEY},
// checked by loading them in a 32-bit process; until then the 64-bit view
// is the only one.
struct View {
  const char *suffix;
  REGSAM sam;
};
constexpr View kViews[] = {{"", KEY_WOW64_64KEY}};

struct Control {
  const char *progid;
  const wchar_t *file;  // the module's file name, for the fix
};
constexpr Control kControls[] = {{"KR460App.KR460", L"KR460App.dll"},
                                 {"KeyIssuer.KR460", L"KeyIssuer.DLL"}};

// A key's default value (REG_SZ, or REG_EXPAND_SZ expanded); "" when none.
std::wstring DefaultValue(HKEY root, const std::wstring &path, REGSAM view) {
  platform::UniqueHKey key;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE | view, key.put()) != ERROR_SUCCESS)
    return {};
  DWORD type = 0, bytes = 0;
  std::wstring value;
  if (RegQueryValueExW(key.get(), nullptr, nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ) && bytes > 0) {
    std::wstring buf(bytes / sizeof(wchar_t) + 1, L'\0');
    if (RegQueryValueExW(key.get(), nullptr, nullptr, &type, reinterpret_cast<BYTE *>(buf.data()),
                         &bytes) == ERROR_SUCCESS)
      value = buf.c_str();
  }
  key.reset();
  if (type == REG_EXPAND_SZ && !value.empty()) {
    wchar_t expanded[4096];
    const DWORD n = ExpandEnvironmentStringsW(value.c_str(), expanded, 4096);
    if (n > 0 && n <= 4096) value = expanded;
  }
  return value;
}

// One side's classes: a ProgID's CLSID (through CurVer when the
// version-independent ProgID names none) and a CLSID's module.
struct Classes {
  HKEY root;
  const char *name;  // for messages
  REGSAM view;

  std::wstring Clsid(const std::wstring &progid) const {
    const std::wstring base = L"Software\\Classes\\" + progid;
    std::wstring clsid = DefaultValue(root, base + L"\\CLSID", view);
    if (clsid.empty()) {
      const std::wstring cur = DefaultValue(root, base + L"\\CurVer", view);
      if (!cur.empty()) clsid = DefaultValue(root, L"Software\\Classes\\" + cur + L"\\CLSID", view);
    }
    return clsid;
  }
  std::wstring Module(const std::wstring &clsid) const {
    return clsid.empty()
               ? std::wstring()
               : DefaultValue(root, L"Software\\Classes\\CLSID\\" + clsid + L"\\InprocServer32",
                              view);
  }
};

std::wstring SelfFolder() {
  wchar_t buf[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  std::wstring p(buf, n);
  const size_t cut = p.find_last_of(L"\\/");
  return cut == std::wstring::npos ? std::wstring() : p.substr(0, cut);
}

bool FileThere(const std::wstring &path) {
  const DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// "kr460.exe register PATH" for the module installed beside kr460.exe.
std::string RegisterFix(const Control &c) {
  const std::wstring beside = SelfFolder() + L"\\" + c.file;
  if (FileThere(beside)) return "kr460.exe register \"" + platform::Narrow(beside) + "\"";
  return "kr460.exe register " + platform::Narrow(c.file) + " (in the folder it was installed to)";
}

bool SamePath(const std::wstring &a, const std::wstring &b) {
  return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// Loads the module and asks it for the class object, as COM would.
std::string LoadProblem(const std::wstring &module, const std::wstring &clsid_text) {
  HMODULE h = LoadLibraryExW(module.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (h == nullptr)
    return "cannot load " + platform::Narrow(module) + ": " +
           platform::SystemErrorText(GetLastError());
  using GetClassObject = HRESULT(STDAPICALLTYPE *)(REFCLSID, REFIID, void **);
  auto get = reinterpret_cast<GetClassObject>(
      reinterpret_cast<void *>(GetProcAddress(h, "DllGetClassObject")));
  if (get == nullptr) return platform::Narrow(module) + " is not a control module";
  CLSID clsid;
  if (FAILED(CLSIDFromString(clsid_text.c_str(), &clsid)))
    return "the registered CLSID " + platform::Narrow(clsid_text) + " is malformed";
  platform::ComPtr<IClassFactory> factory;
  const HRESULT hr = get(clsid, IID_IClassFactory, factory.put_void());
  if (FAILED(hr) || !factory)
    return platform::Narrow(module) + " does not hold the class " + platform::Narrow(clsid_text) +
           " (" + HexCode(static_cast<uint32_t>(hr)) + ")";
  // The module stays loaded: its class object may outlive the release.
  return {};
}

Check ControlCheck(const Control &c, const View &v, std::wstring *module_out) {
  const std::string name = std::string("control:") + c.progid + v.suffix;
  const Classes user{HKEY_CURRENT_USER, "HKCU\\Software\\Classes", v.sam};
  const Classes machine{HKEY_LOCAL_MACHINE, "HKLM\\Software\\Classes", v.sam};
  const std::wstring progid = platform::Widen(c.progid);
  // COM's merged view: the user's entries over the machine's.
  std::wstring clsid = user.Clsid(progid);
  if (clsid.empty()) clsid = machine.Clsid(progid);
  if (clsid.empty())
    return {name, Status::kFail,
            std::string(c.progid) +
                " is not registered (neither HKCU nor HKLM\\Software\\Classes "
                "has it)",
            RegisterFix(c)};
  const std::wstring user_module = user.Module(clsid), machine_module = machine.Module(clsid);
  const std::wstring module = user_module.empty() ? machine_module : user_module;
  const std::string from = user_module.empty() ? machine.name : user.name;
  if (module.empty())
    return {name, Status::kFail,
            std::string(c.progid) + "'s class " + platform::Narrow(clsid) + " names no module",
            RegisterFix(c)};
  *module_out = module;
  if (!FileThere(module))
    return {name, Status::kFail,
            "the module " + platform::Narrow(module) + " that " + from + " names is gone",
            "reinstall kr460, or register the module where it is now: " + RegisterFix(c)};
  if (std::string problem = LoadProblem(module, clsid); !problem.empty())
    return {name, Status::kFail, problem, "reinstall kr460, then " + RegisterFix(c)};
  if (!user_module.empty() && !machine_module.empty() && !SamePath(user_module, machine_module))
    return {name, Status::kWarn,
            "your per-user class (" + platform::Narrow(user_module) +
                ") hides the machine-wide one (" + platform::Narrow(machine_module) + ")",
            "if the machine-wide one is meant: kr460.exe unregister --user \"" +
                platform::Narrow(user_module) + "\""};
  return {name, Status::kOk, platform::Narrow(module) + " (" + from + ")", {}};
}

}  // namespace

void CheckControls(const platform::Settings &, const Places &, Checks *out) {
  for (const View &v : kViews) {
    std::wstring issuer_module;
    for (const Control &c : kControls) {
      std::wstring module;
      out->push_back(ControlCheck(c, v, &module));
      if (std::string(c.progid) == "KeyIssuer.KR460") issuer_module = module;
    }
    if (!issuer_module.empty()) {
      const size_t cut = issuer_module.find_last_of(L"\\/");
      Check files = IssuingFilesCheck(platform::Narrow(
          cut == std::wstring::npos ? std::wstring(L".") : issuer_module.substr(0, cut)));
      files.name += v.suffix;
      out->push_back(std::move(files));
    }
  }
}

}  // namespace kr460::host::doctor

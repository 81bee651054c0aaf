// The Windows initialization control: KeyIssuer.KR460 through COM, and the
// folder of the KeyIssuer.DLL its registration names (InprocServer32).
#include <windows.h>
#include <objbase.h>

#include <vector>

#include "host/class_source.h"
#include "host/hex_code.h"
#include "host/issuer_source.h"
#include "platform/win/wide_text.h"

namespace kr460::host {
namespace {

// Looks the control up by ProgID in two ways: Class asks a resolver built once from the settings,
// while ModuleFolder goes from ProgID to CLSID to the registered module path. A resolver that
// could not be built does not stop construction; its message is kept, and both methods return it
// on each call.
constexpr const char *kHint = " (register KeyIssuer.DLL: kr460 register KeyIssuer.DLL)";

class ComIssuer : public IssuerSource {
 public:
  explicit ComIssuer(const platform::Settings &settings)
      : resolver_(MakeClassResolver(settings, &startup_error_)) {}

  std::string ModuleFolder(std::string *error) override {
    if (!resolver_) {
      *error = startup_error_;
      return {};
    }
    CLSID clsid;
    HRESULT hr = CLSIDFromProgID(platform::Widen(kIssuerProgId).c_str(), &clsid);
    if (FAILED(hr)) {
      *error = std::string("no class registered for ProgID \"") + kIssuerProgId + "\" (" +
               HexCode(static_cast<uint32_t>(hr)) + ")";
      return {};
    }
    wchar_t guid[40];
    StringFromGUID2(clsid, guid, 40);
    const std::wstring key = std::wstring(L"CLSID\\") + guid + L"\\InprocServer32";
    DWORD bytes = 0;
    LSTATUS rc = RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr,
                              nullptr, &bytes);
    // The extra zeroed element keeps path[0] readable even when the size query failed and left
    // bytes at 0.
    std::vector<wchar_t> path(bytes / sizeof(wchar_t) + 1, L'\0');
    if (rc == ERROR_SUCCESS)
      rc = RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr,
                        path.data(), &bytes);
    if (rc != ERROR_SUCCESS || path[0] == L'\0') {
      *error = std::string(kIssuerProgId) + "'s registration names no module (" +
               platform::SystemErrorText(static_cast<unsigned long>(rc)) + ")";
      return {};
    }
    std::wstring module(path.data());
    // Cuts at the last separator of either kind: D:\kr\KeyIssuer.DLL gives D:\kr, and a bare file
    // name gives the current directory.
    const size_t cut = module.find_last_of(L"\\/");
    return platform::Narrow(cut == std::wstring::npos ? std::wstring(L".") : module.substr(0, cut));
  }

  ControlClass *Class(std::string *error) override {
    if (!resolver_) {
      *error = startup_error_;
      return nullptr;
    }
    return resolver_->Resolve(kIssuerProgId, error);
  }

  const char *RegisterHint() const override { return kHint; }

 private:
  // Must stay declared before resolver_: members are built in this order, and MakeClassResolver is
  // handed this string's address while resolver_ is being initialised.
  std::string startup_error_;
  std::unique_ptr<ClassResolver> resolver_;
};

}  // namespace

std::unique_ptr<IssuerSource> MakeIssuerSource(const platform::Settings &settings) {
  return std::make_unique<ComIssuer>(settings);
}

}  // namespace kr460::host

#include "host/win/com_resolver.h"

#include <ocidl.h>

#include <algorithm>
#include <cwchar>
#include <new>

#include "host/win/com_call.h"
#include "host/win/com_ptr.h"
#include "host/win/com_text.h"
#include "host/win/host_site.h"
#include "host/win/type_info_reader.h"

namespace kr460::host::win {

// One class: its identity and the method table read from its type
// information.
class ComResolver::Class : public ControlClass {
 public:
  Class(const CLSID &clsid, std::string progid) : cls_(clsid), progid_(std::move(progid)) {
    clsid_ = GuidText(clsid);
  }

  // Reads the method table from an instance's type information.
  bool Load(std::string *error) {
    ComPtr<IDispatch> disp;
    HRESULT hr = CoCreateInstance(cls_, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                  reinterpret_cast<void **>(&disp));
    if (FAILED(hr)) {
      *error = "cannot create " + progid_ + " " + clsid_ + " (" + HrText(hr) + ")";
      return false;
    }
    ComPtr<ITypeInfo> info;
    hr = disp->GetTypeInfo(0, LOCALE_USER_DEFAULT, &info);
    if (FAILED(hr) || info.p == nullptr) {
      *error = progid_ + " offers no type information (" + HrText(hr) + ")";
      return false;
    }
    return table_.Read(info.p, progid_, error);
  }

  const std::string &clsid() const override { return clsid_; }
  const std::string &progid() const override { return progid_; }
  std::span<const KRMethodInfo> methods() const override { return table_.methods(); }
  // The messages come through each object's site; COM gives no progress.
  void SetSinks(MessageSink message, ProgressSink) override { *message_ = std::move(message); }

  std::unique_ptr<Instance> Create(std::string *error) override;

 private:
  CLSID cls_;
  std::string clsid_, progid_;
  MethodTable table_;
  std::shared_ptr<MessageSink> message_ = std::make_shared<MessageSink>();
};

std::unique_ptr<Instance> ComResolver::Class::Create(std::string *error) {
  IDispatch *disp = nullptr;
  HRESULT hr = CoCreateInstance(cls_, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                reinterpret_cast<void **>(&disp));
  if (FAILED(hr) || disp == nullptr) {
    *error = "cannot create " + progid_ + " " + clsid_ + " (" + HrText(hr) + ")";
    return nullptr;
  }
  IObjectWithSite *with_site = nullptr;
  if (SUCCEEDED(disp->QueryInterface(IID_IObjectWithSite, reinterpret_cast<void **>(&with_site))) &&
      with_site != nullptr) {
    HostSite *site = new (std::nothrow) HostSite(message_);
    if (site != nullptr) {
      with_site->SetSite(static_cast<IServiceProvider *>(site));
      site->Release();
    }
    with_site->Release();
  }
  IUnknown *vtable = nullptr;
  IID iid;
  if (table_.VtableIid(&iid) &&
      FAILED(disp->QueryInterface(iid, reinterpret_cast<void **>(&vtable))))
    vtable = nullptr;
  return std::make_unique<ComInstance>(disp, vtable, &table_);
}

ComResolver::ComResolver() : init_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}

ComResolver::~ComResolver() {
  by_progid_.clear();
  by_clsid_.clear();
  if (SUCCEEDED(init_)) CoUninitialize();
}

bool ComResolver::Ready(std::string *error) const {
  if (SUCCEEDED(init_)) return true;
  *error = "COM could not be started (" + HrText(init_) + ")";
  return false;
}

ControlClass *ComResolver::Resolve(const std::string &progid, std::string *error) {
  auto known = by_progid_.find(progid);
  if (known != by_progid_.end()) return known->second;
  CLSID clsid;
  const std::wstring wide = [&] {
    std::wstring w;
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, progid.data(), static_cast<int>(progid.size()), nullptr, 0);
    w.resize(static_cast<size_t>(std::max(n, 0)));
    if (n > 0)
      MultiByteToWideChar(CP_UTF8, 0, progid.data(), static_cast<int>(progid.size()), w.data(), n);
    return w;
  }();
  HRESULT hr = progid.empty() ? CO_E_CLASSSTRING : CLSIDFromProgID(wide.c_str(), &clsid);
  if (FAILED(hr)) {
    *error = "no class registered for ProgID \"" + progid + "\" (" + HrText(hr) + ")";
    return nullptr;
  }
  const std::string key = GuidText(clsid);
  auto have = by_clsid_.find(key);
  if (have == by_clsid_.end()) {
    // The class's versioned ProgID, as its registration names it.
    std::string versioned = progid;
    LPOLESTR reg = nullptr;
    if (SUCCEEDED(ProgIDFromCLSID(clsid, &reg)) && reg != nullptr) {
      versioned = FromWide(reg, wcslen(reg));
      CoTaskMemFree(reg);
    }
    auto cls = std::make_unique<Class>(clsid, versioned);
    if (!cls->Load(error)) return nullptr;
    have = by_clsid_.emplace(key, std::move(cls)).first;
  }
  by_progid_[progid] = have->second.get();
  return have->second.get();
}

}  // namespace kr460::host::win

/*
 * Resolve turns a ProgID into a cached Class, building one on first use by creating a throwaway
 * object whose type information fills the method table. Create then makes the objects to be
 * called, each wrapped in a ComInstance that points into its Class's table. The resolver owns the
 * Class objects, so both the pointers Resolve returns and the instances made from them must be
 * dropped before it is destroyed.
 */
#include "host/win/com_resolver.h"

#include <ocidl.h>

#include <cwchar>
#include <new>

#include "host/win/com_call.h"
#include "host/win/com_text.h"
#include "host/win/host_site.h"
#include "host/win/type_info_reader.h"
#include "platform/win/com_ptr.h"
#include "platform/win/wide_text.h"

namespace kr460::host::win {

using platform::ComPtr;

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
    HRESULT hr =
        CoCreateInstance(cls_, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, disp.put_void());
    if (FAILED(hr)) {
      *error = "cannot create " + progid_ + " " + clsid_ + " (" + HrText(hr) + ")";
      return false;
    }
    ComPtr<ITypeInfo> info;
    hr = disp->GetTypeInfo(0, LOCALE_USER_DEFAULT, info.put());
    if (FAILED(hr) || !info) {
      *error = progid_ + " offers no type information (" + HrText(hr) + ")";
      return false;
    }
    return table_.Read(info.get(), progid_, error);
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
  // SetSinks assigns into this shared object instead of replacing the pointer, so whoever holds
  // the pointer sees a sink set later.
  std::shared_ptr<MessageSink> message_ = std::make_shared<MessageSink>();
};

std::unique_ptr<Instance> ComResolver::Class::Create(std::string *error) {
  ComPtr<IDispatch> disp;
  HRESULT hr =
      CoCreateInstance(cls_, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, disp.put_void());
  if (FAILED(hr) || !disp) {
    *error = "cannot create " + progid_ + " " + clsid_ + " (" + HrText(hr) + ")";
    return nullptr;
  }
  ComPtr<IObjectWithSite> with_site;
  if (SUCCEEDED(disp->QueryInterface(IID_IObjectWithSite, with_site.put_void())) && with_site) {
    // A site is optional: if the allocation fails, the object is still returned, only without one.
    const ComPtr<HostSite> site(new (std::nothrow) HostSite(message_));
    if (site) with_site->SetSite(static_cast<IServiceProvider *>(site.get()));
  }
  ComPtr<IUnknown> vtable;
  IID iid;
  // An empty vtable is no error: ComInstance::Invoke then goes through IDispatch, also when the
  // object refuses the interface its type information named.
  if (table_.VtableIid(&iid) && FAILED(disp->QueryInterface(iid, vtable.put_void())))
    vtable.reset();
  return std::make_unique<ComInstance>(std::move(disp), std::move(vtable), &table_);
}

ComResolver::ComResolver() : init_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}

ComResolver::~ComResolver() {
  // Members would be destroyed only after this body, so the classes are cleared here, before COM
  // is shut down; the map of borrowed pointers goes first.
  by_progid_.clear();
  by_clsid_.clear();
  // S_FALSE (apartment already entered on this thread) counts as success and needs its matching
  // CoUninitialize too.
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
  const std::wstring wide = platform::Widen(progid);
  HRESULT hr = progid.empty() ? CO_E_CLASSSTRING : CLSIDFromProgID(wide.c_str(), &clsid);
  if (FAILED(hr)) {
    *error = "no class registered for ProgID \"" + progid + "\" (" + HrText(hr) + ")";
    return nullptr;
  }
  const std::string key = GuidText(clsid);
  // Two ProgIDs of one CLSID, such as a versioned and a version-independent one, share a single
  // Class.
  auto have = by_clsid_.find(key);
  if (have == by_clsid_.end()) {
    // The class's versioned ProgID, as its registration names it.
    std::string versioned = progid;
    LPOLESTR reg = nullptr;
    if (SUCCEEDED(ProgIDFromCLSID(clsid, &reg)) && reg != nullptr) {
      const platform::UniqueCoTaskMem<wchar_t> held(reg);
      versioned = FromWide(reg, wcslen(reg));
    }
    auto cls = std::make_unique<Class>(clsid, versioned);
    // A class that fails to load is not cached, so a later call tries again.
    if (!cls->Load(error)) return nullptr;
    have = by_clsid_.emplace(key, std::move(cls)).first;
  }
  by_progid_[progid] = have->second.get();
  return have->second.get();
}

}  // namespace kr460::host::win

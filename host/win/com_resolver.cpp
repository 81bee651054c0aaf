/*
 * Turns a ProgID into a callable COM object and carries calls and results between the host's
 * Values and automation types. Resolve finds or builds a Class, whose Load creates a short-lived
 * instance just to read the method table; Create then makes the working object, gives it a
 * HostSite for its messages and wraps it in a ComInstance. Invoke there picks the vtable slot or
 * IDispatch for each call. Instances point back into their Class for the slots, and the resolver
 * owns the Class, so the resolver has to outlive the instances it led to.
 */
#include "host/win/com_resolver.h"

#include <ocidl.h>
#include <servprov.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <new>
#include <vector>

#include "component/win/message_service.h"
#include "crypto/wipe.h"
#include "host/hex_code.h"

namespace kr460::host::win {
namespace {

// UTF-8 to a new BSTR, and back; the intermediate buffers are wiped (the
// texts may be PINs or keys). A null input stays null.
BSTR ToBstr(const std::string &utf8) {
  // MultiByteToWideChar rejects a length of 0, so the empty text gets its own path and becomes an
  // empty BSTR, not a null one. Null comes back when the conversion or the allocation fails.
  if (utf8.empty()) return SysAllocStringLen(L"", 0);
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) return nullptr;
  // SysAllocStringLen adds room for the terminator and sets it; the conversion below writes
  // exactly n characters and no terminator.
  BSTR b = SysAllocStringLen(nullptr, static_cast<UINT>(n));
  if (b != nullptr)
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), b, n);
  return b;
}

void WipeBstr(BSTR b) {
  // The byte length comes from the BSTR's prefix, so text after an embedded zero is wiped too.
  // This has to happen before the free, which gives the memory back.
  if (b != nullptr) SecureWipe(b, SysStringByteLen(b));
  SysFreeString(b);
}

std::string FromWide(const wchar_t *w, size_t len) {
  if (len == 0) return {};
  // Measures first, then fills a string of exactly that size. The length is explicit, so embedded
  // zeros survive; a failed conversion gives an empty string.
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(len), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(std::max(n, 0)), '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(len), out.data(), n, nullptr, nullptr);
  return out;
}

// Null and empty both become the empty string here; TakeResult tests for null itself to keep the
// two apart.
std::string FromBstr(BSTR b) { return b == nullptr ? std::string() : FromWide(b, SysStringLen(b)); }

std::string GuidText(const GUID &g) {
  wchar_t buf[64];
  const int n = StringFromGUID2(g, buf, 64);
  // StringFromGUID2 counts the terminator: the 38 characters of a braced GUID come back as n = 39,
  // and n - 1 drops the zero.
  return n > 1 ? FromWide(buf, static_cast<size_t>(n - 1)) : std::string();
}

std::string HrText(HRESULT hr) { return HexCode(static_cast<uint32_t>(hr)); }

// The type library's name of an automation type.
const char *TypeName(VARTYPE vt) {
  switch (vt) {
    case VT_I4:
      return "long";
    case VT_UI4:
      return "unsigned long";
    case VT_UI2:
      return "unsigned short";
    case VT_UI1:
      return "unsigned char";
    case VT_BSTR:
      return "BSTR";
    case VT_VARIANT:
      return "VARIANT";
    case VT_I2:
      return "short";
    case VT_INT:
      return "int";
    case VT_UINT:
      return "unsigned int";
    case VT_BOOL:
      return "VARIANT_BOOL";
    // Just the name is lost for such a type; AddMethod still stores the numeric VARTYPE in the
    // row.
    default:
      return "?";
  }
}

// Holds one COM reference and releases it at the end of the scope. Taking its address does not
// release a pointer already held, so each one is filled once, and a copy would release the same
// reference twice.
template <typename T>
struct ComPtr {
  T *p = nullptr;
  ~ComPtr() {
    if (p != nullptr) p->Release();
  }
  T **operator&() { return &p; }
  T *operator->() const { return p; }
};

// The site every object the host creates gets: an IServiceProvider that
// offers only the message service, which hands the control's messages to
// the class's message sink. It answers none of the questions by which the
// site lock knows a web page, so the objects stay a local program's.
class HostSite final : public IServiceProvider, public component::win::IKR460MessageService {
 public:
  explicit HostSite(std::shared_ptr<MessageSink> sink) : sink_(std::move(sink)) {}

  STDMETHODIMP QueryInterface(REFIID iid, void **out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // COM needs one fixed pointer as an object's IUnknown. This class has two interface bases, so
    // IUnknown is answered through the IServiceProvider one each time.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IServiceProvider))
      *out = static_cast<IServiceProvider *>(this);
    else if (IsEqualIID(iid, component::win::kMessageServiceId))
      *out = static_cast<IKR460MessageService *>(this);
    else
      return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override {
    return static_cast<ULONG>(InterlockedIncrement(&refs_));
  }
  STDMETHODIMP_(ULONG) Release() override {
    // The count is taken from the interlocked result and not read again from refs_, since the
    // object may be gone after the delete.
    const LONG left = InterlockedDecrement(&refs_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  STDMETHODIMP QueryService(REFGUID service, REFIID iid, void **out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // The same GUID names both the service and its interface; a request for another service ends
    // here.
    if (!IsEqualGUID(service, component::win::kMessageServiceId)) return E_NOINTERFACE;
    return QueryInterface(iid, out);
  }

  // Without a sink the control shows the message itself.
  STDMETHODIMP ShowMessage(LPCWSTR text) override {
    // sink_ points at the sink object of the Class, so a sink set after this site was made is seen
    // here as well.
    if (text == nullptr || !*sink_) return E_NOTIMPL;
    // A C++ exception must not cross the COM call back into the control, so it becomes E_FAIL.
    try {
      (*sink_)(FromWide(text, wcslen(text)));
      return S_OK;
    } catch (...) {
      return E_FAIL;
    }
  }

 private:
  // Private, so that the object can end through Release alone and not on the stack or by an
  // outside delete.
  ~HostSite() = default;
  // The first reference belongs to whoever creates the site; Class::Create gives it up after
  // SetSite.
  LONG refs_ = 1;
  std::shared_ptr<MessageSink> sink_;
};

}  // namespace

// One class: its identity and the method table read from its type
// information, with the strings the rows point at.
class ComResolver::Class : public ControlClass, public ComResolver::Slots {
 public:
  Class(const CLSID &clsid, std::string progid) : cls_(clsid), progid_(std::move(progid)) {
    clsid_ = GuidText(clsid);
  }

  // Reads the method table from an instance's type information.
  bool Load(std::string *error) {
    // This instance serves just to reach the type information: it gets no site, and it is released
    // when Load returns.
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
    // A dual interface's vtable form names the [out,retval] parameter
    // explicitly; its dispatch view folds it into the return type.
    ITypeInfo *use = info.p;
    ComPtr<ITypeInfo> vtable;
    TYPEATTR *attr = nullptr;
    if (SUCCEEDED(info->GetTypeAttr(&attr))) {
      const bool dual = attr->typekind == TKIND_DISPATCH && (attr->wTypeFlags & TYPEFLAG_FDUAL);
      info->ReleaseTypeAttr(attr);
      HREFTYPE ref = 0;
      // Index -1 asks a dual dispinterface for its vtable partner. If a step fails, use stays on
      // the dispatch view, has_vtable_ stays false and calls go through IDispatch.
      if (dual && SUCCEEDED(info->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref)) &&
          SUCCEEDED(info->GetRefTypeInfo(ref, &vtable)))
        use = vtable.p;
    }
    if (FAILED(use->GetTypeAttr(&attr))) {
      *error = progid_ + ": unreadable type information";
      return false;
    }
    // The function count and the GUID are copied out now, because attr is invalid after
    // ReleaseTypeAttr below.
    const UINT funcs = attr->cFuncs;
    if (vtable.p != nullptr) {
      vtable_iid_ = attr->guid;
      has_vtable_ = true;
    }
    use->ReleaseTypeAttr(attr);
    for (UINT i = 0; i < funcs; ++i) {
      FUNCDESC *f = nullptr;
      if (FAILED(use->GetFuncDesc(i, &f))) continue;
      // Keeps ids 1 to 0xFFFF. That leaves out 0 (the default member), the negative standard ids
      // and the ids from 0x60000000 up that type libraries give to inherited members such as
      // QueryInterface.
      if (!(f->wFuncFlags & (FUNCFLAG_FRESTRICTED | FUNCFLAG_FHIDDEN)) && f->memid > 0 &&
          f->memid < 0x10000)
        AddMethod(use, f);
      use->ReleaseFuncDesc(f);
    }
    std::sort(rows_.begin(), rows_.end(),
              [](const Row &a, const Row &b) { return a.info.dispid < b.info.dispid; });
    // The parameter pointers are set when sorting is done. methods_ holds copies that point into
    // rows_ and strings_, so neither may change after this loop.
    for (Row &r : rows_) {
      r.info.params = r.params.data();
      methods_.push_back(r.info);
    }
    return true;
  }

  const std::string &clsid() const override { return clsid_; }
  const std::string &progid() const override { return progid_; }
  std::span<const KRMethodInfo> methods() const override { return methods_; }
  // The messages come through each object's site; COM gives no progress.
  void SetSinks(MessageSink message, ProgressSink) override { *message_ = std::move(message); }
  const std::shared_ptr<MessageSink> &message_sink() const { return message_; }

  // The dual interface a call can go through directly, and each method's
  // slot in it (a byte offset), so that the method's own HRESULT (S_FALSE:
  // not done) reaches the client; IDispatch::Invoke keeps only failures.
  bool VtableIid(IID *iid) const {
    *iid = vtable_iid_;
    // The IID is written in either case, but it means something just when this returns true.
    return has_vtable_;
  }
  long Slot(int32_t dispid) const override {
    auto it = slots_.find(dispid);
    return it == slots_.end() ? -1 : it->second;
  }

  std::unique_ptr<Instance> Create(std::string *error) override;

 private:
  struct Row {
    KRMethodInfo info;
    std::vector<KRParamInfo> params;
  };

  // Returns a pointer that stays valid as more strings are kept: a deque does not move its
  // elements when it grows at the end. In a vector, growth would move short strings and leave the
  // rows with dangling pointers.
  const char *Keep(std::string s) { return strings_.emplace_back(std::move(s)).c_str(); }

  void AddMethod(ITypeInfo *info, const FUNCDESC *f) {
    // GetNames puts the method's own name first and the parameters after it, hence the extra place
    // and the p + 1 below. It may deliver fewer names than asked for, so a parameter beyond got is
    // given an empty name.
    std::vector<BSTR> names(static_cast<size_t>(f->cParams) + 1, nullptr);
    UINT got = 0;
    info->GetNames(f->memid, names.data(), static_cast<UINT>(names.size()), &got);
    BSTR doc = nullptr;
    info->GetDocumentation(f->memid, nullptr, &doc, nullptr, nullptr);
    Row row{};
    row.info.dispid = f->memid;
    // oVft is a vtable offset just for virtual functions. Methods described as plain dispatch get
    // no entry, and Slot answers -1 for them.
    if (f->funckind == FUNC_PUREVIRTUAL || f->funckind == FUNC_VIRTUAL) slots_[f->memid] = f->oVft;
    row.info.name = Keep(got > 0 ? FromBstr(names[0]) : std::string());
    row.info.help = Keep(FromBstr(doc));
    for (SHORT p = 0; p < f->cParams; ++p) {
      const ELEMDESC &e = f->lprgelemdescParam[p];
      // One pointer level is taken off: a long* parameter is stored with vt VT_I4 and the name
      // "long*".
      const bool ptr = e.tdesc.vt == VT_PTR && e.tdesc.lptdesc != nullptr;
      const VARTYPE vt = ptr ? e.tdesc.lptdesc->vt : e.tdesc.vt;
      const USHORT pf = e.paramdesc.wParamFlags;
      KRParamInfo param{};
      const size_t at = static_cast<size_t>(p) + 1;
      param.name = Keep(at < got ? FromBstr(names[at]) : std::string());
      param.type_name = Keep(std::string(TypeName(vt)) + (ptr ? "*" : ""));
      param.vt = vt;
      // The retval flag is tested first because such a parameter is marked as out too. A parameter
      // marked both in and out counts as out, and one with no flags counts as in.
      param.flags =
          static_cast<uint16_t>((pf & PARAMFLAG_FRETVAL) ? (KR_PARAM_OUT | KR_PARAM_RETVAL)
                                : (pf & PARAMFLAG_FOUT)  ? KR_PARAM_OUT
                                                         : KR_PARAM_IN);
      row.params.push_back(param);
    }
    row.info.param_count = static_cast<uint32_t>(row.params.size());
    for (BSTR b : names) SysFreeString(b);
    SysFreeString(doc);
    rows_.push_back(std::move(row));
  }

  CLSID cls_;
  std::string clsid_, progid_;
  std::deque<std::string> strings_;
  std::vector<Row> rows_;
  std::vector<KRMethodInfo> methods_;
  IID vtable_iid_{};
  bool has_vtable_ = false;
  std::map<int32_t, long> slots_;
  // Made once and shared with the sites. SetSinks assigns into this object instead of replacing
  // it, so existing sites follow the change, and a site that outlives the Class still has a valid
  // sink.
  std::shared_ptr<MessageSink> message_ = std::make_shared<MessageSink>();
};

namespace {

// An [in] argument as the parameter's automation type.
VARIANTARG ToVariant(const KRParamInfo &p, const Value &a) {
  VARIANTARG v;
  std::memset(&v, 0, sizeof v);
  switch (p.vt) {
    case VT_BSTR:
      v.vt = VT_BSTR;
      // A value that is not a string becomes a null BSTR, which differs from the empty BSTR made
      // of an empty text.
      v.bstrVal = a.kind == Value::Kind::kString ? ToBstr(a.text) : nullptr;
      break;
    case VT_UI4:
      v.vt = VT_UI4;
      v.ulVal = static_cast<ULONG>(a.number);
      break;
    case VT_UI2:
      v.vt = VT_UI2;
      // The casts cut silently to the parameter's width: 70000 reaches an unsigned short as 4464.
      v.uiVal = static_cast<USHORT>(a.number);
      break;
    case VT_UI1:
      v.vt = VT_UI1;
      v.bVal = static_cast<BYTE>(a.number);
      break;
    default:
      v.vt = VT_I4;
      v.lVal = static_cast<LONG>(a.number);
      break;
  }
  return v;
}

// Frees an argument, wiping its text first (it may be a PIN).
void ClearArgument(VARIANTARG *v) {
  if (v->vt == VT_BSTR) {
    WipeBstr(v->bstrVal);
    v->bstrVal = nullptr;
    // WipeBstr has already freed the string; the empty type keeps VariantClear from freeing it a
    // second time.
    v->vt = VT_EMPTY;
  }
  VariantClear(v);
}

// A result as a value, freed and wiped afterwards.
Value TakeResult(VARIANT *r) {
  // Stays null for a null BSTR, for a method without a result and for types not listed below.
  Value out = Value::Null();
  switch (r->vt) {
    case VT_I4:
      out = Value::Int(r->lVal);
      break;
    case VT_INT:
      out = Value::Int(r->intVal);
      break;
    case VT_UI4:
      out = Value::Int(r->ulVal);
      break;
    case VT_UI2:
      out = Value::Int(r->uiVal);
      break;
    case VT_UI1:
      out = Value::Int(r->bVal);
      break;
    case VT_BSTR:
      if (r->bstrVal != nullptr) out = Value::Text(FromBstr(r->bstrVal));
      break;
    default:
      break;
  }
  // Comes after the copy into out, because it frees the string that was copied from.
  ClearArgument(r);
  return out;
}

class ComInstance : public Instance {
 public:
  // Takes over the caller's references to disp and vtable and releases them in the destructor.
  // vtable may be null; slots is borrowed from the Class.
  ComInstance(IDispatch *disp, IUnknown *vtable, const ComResolver::Slots *slots)
      : disp_(disp), vtable_(vtable), slots_(slots) {}
  ~ComInstance() override {
    if (vtable_ != nullptr) vtable_->Release();
    disp_->Release();
  }

  int32_t Invoke(const KRMethodInfo &method, const std::vector<Value> &args,
                 Value *retval) override {
    std::vector<VARIANTARG> in;
    size_t k = 0;
    // Arguments are matched in order to the [in] parameters alone. For (in BSTR, in long, out
    // long*) two values fill the first two places. Surplus values are ignored, and missing ones
    // leave the list short.
    for (uint32_t i = 0; i < method.param_count && k < args.size(); ++i)
      if (method.params[i].flags & KR_PARAM_IN)
        in.push_back(ToVariant(method.params[i], args[k++]));
    const long slot = vtable_ != nullptr ? slots_->Slot(method.dispid) : -1;
    HRESULT hr =
        slot >= 0 ? CallSlot(method, slot, &in, retval) : CallDispatch(method, &in, retval);
    // The variants belong to this method whatever the call returned, including CallSlot's early
    // return for a missing argument.
    for (VARIANTARG &v : in) ClearArgument(&v);
    return hr;
  }

 private:
  // Through the dual interface's slot: the method's own HRESULT.
  HRESULT CallSlot(const KRMethodInfo &method, long slot, std::vector<VARIANTARG> *in,
                   Value *retval) {
    const size_t n = method.param_count;
    std::vector<VARIANTARG> byref(n);
    std::vector<VARIANTARG *> ptrs(n);
    std::vector<VARTYPE> types(n);
    VARIANT result;
    std::memset(&result, 0, sizeof result);
    VARTYPE result_vt = VT_EMPTY;
    size_t k = 0;
    for (size_t i = 0; i < n; ++i) {
      const KRParamInfo &p = method.params[i];
      if (p.flags & KR_PARAM_IN) {
        // Checked before the call, since a vtable call needs a value for each declared parameter;
        // retval is left untouched in this case.
        if (k >= in->size()) return DISP_E_BADPARAMCOUNT;
        ptrs[i] = &(*in)[k++];
      } else {
        std::memset(&byref[i], 0, sizeof byref[i]);
        byref[i].vt = static_cast<VARTYPE>(VT_BYREF | p.vt);
        // The scalar and BSTR members share the union's address, so &result.lVal fits any of them.
        // A VARIANT parameter gets the whole structure instead.
        byref[i].byref =
            p.vt == VT_VARIANT ? static_cast<void *>(&result) : static_cast<void *>(&result.lVal);
        result_vt = p.vt;
        ptrs[i] = &byref[i];
      }
      types[i] = ptrs[i]->vt;
    }
    VARIANT hr_value;
    std::memset(&hr_value, 0, sizeof hr_value);
    // The offset is in bytes from the vtable's start. types tells DispCallFunc how wide each
    // argument is, and VT_ERROR brings the method's HRESULT back as a value.
    HRESULT call = DispCallFunc(vtable_, static_cast<ULONG_PTR>(slot), CC_STDCALL, VT_ERROR,
                                static_cast<UINT>(n), types.data(), ptrs.data(), &hr_value);
    // The method wrote just the bare value, so the type is added here: for a long* that received
    // -5, lVal is -5 and VT_I4 lets TakeResult read it. A VARIANT result carries its own type, and
    // without an output the type stays VT_EMPTY.
    if (result_vt != VT_VARIANT) result.vt = result_vt;
    *retval = TakeResult(&result);
    // A failed call means DispCallFunc itself could not make it; otherwise the method's own
    // HRESULT is returned, S_FALSE included.
    return FAILED(call) ? call : hr_value.lVal;
  }

  // Through IDispatch::Invoke, as a script engine calls.
  HRESULT CallDispatch(const KRMethodInfo &method, std::vector<VARIANTARG> *in, Value *retval) {
    // These are shallow copies: the strings still belong to in, which Invoke clears, so this list
    // must not be cleared as well.
    std::vector<VARIANTARG> reversed(in->rbegin(), in->rend());  // last first
    DISPPARAMS dp{reversed.empty() ? nullptr : reversed.data(), nullptr,
                  static_cast<UINT>(reversed.size()), 0};
    VARIANT result;
    VariantInit(&result);
    EXCEPINFO ei{};
    UINT arg_error = 0;
    HRESULT hr = disp_->Invoke(method.dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &dp,
                               &result, &ei, &arg_error);
    if (hr == DISP_E_EXCEPTION) {
      // The real error of a raised exception is in scode. The three strings are the caller's to
      // free.
      hr = ei.scode != 0 ? ei.scode : E_FAIL;
      SysFreeString(ei.bstrSource);
      SysFreeString(ei.bstrDescription);
      SysFreeString(ei.bstrHelpFile);
    }
    *retval = TakeResult(&result);
    return hr;
  }

  IDispatch *disp_;
  IUnknown *vtable_;
  const ComResolver::Slots *slots_;
};

}  // namespace

std::unique_ptr<Instance> ComResolver::Class::Create(std::string *error) {
  IDispatch *disp = nullptr;
  HRESULT hr = CoCreateInstance(cls_, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                reinterpret_cast<void **>(&disp));
  if (FAILED(hr) || disp == nullptr) {
    *error = "cannot create " + progid_ + " " + clsid_ + " (" + HrText(hr) + ")";
    return nullptr;
  }
  IObjectWithSite *with_site = nullptr;
  // An object without IObjectWithSite is still usable; it merely gets no site. The site is set
  // here, before the object is handed out, so it is in place for the first method call.
  if (SUCCEEDED(disp->QueryInterface(IID_IObjectWithSite, reinterpret_cast<void **>(&with_site))) &&
      with_site != nullptr) {
    // Running out of memory for the site is not fatal: the object then goes without one.
    HostSite *site = new (std::nothrow) HostSite(message_);
    if (site != nullptr) {
      with_site->SetSite(static_cast<IServiceProvider *>(site));
      site->Release();
    }
    with_site->Release();
  }
  IUnknown *vtable = nullptr;
  IID iid;
  // If the object refuses the dual interface, vtable stays null and its methods are called through
  // IDispatch.
  if (VtableIid(&iid) && FAILED(disp->QueryInterface(iid, reinterpret_cast<void **>(&vtable))))
    vtable = nullptr;
  return std::make_unique<ComInstance>(disp, vtable, this);
}

// S_FALSE, for a thread already in such an apartment, counts as success and needs its own
// CoUninitialize. A thread in another kind of apartment gives a failure, which must not be
// balanced.
ComResolver::ComResolver() : init_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}

ComResolver::~ComResolver() {
  // Cleared first because it holds plain pointers to the classes that by_clsid_ owns.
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
  // Two maps serve the lookup: this one by the ProgID as asked for, the other by CLSID. Two
  // ProgIDs of one class thus share a single Class and one message sink.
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
    // A failed Load stores nothing in either map, so a later Resolve of the same ProgID tries
    // again.
    if (!cls->Load(error)) return nullptr;
    have = by_clsid_.emplace(key, std::move(cls)).first;
  }
  by_progid_[progid] = have->second.get();
  return have->second.get();
}

}  // namespace kr460::host::win

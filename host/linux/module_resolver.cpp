#include "host/linux/module_resolver.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <cctype>
#include <cstring>
#include <mutex>

#include "component/guid.h"
#include "component/param_types.h"
#include "crypto/wipe.h"
#include "host/hex_code.h"
#include "host/marshal.h"
#include "host/linux/paths.h"
#include "host/linux/registry_lookup.h"
#include "kr460/keyissuer.h"
#include "kr460/kr460app.h"
#include "platform/linux/module_trust.h"
#include "platform/linux/unique_fd.h"

namespace kr460::host {
namespace {

using component::IsRetval;

std::string Str(const char *s) { return s ? s : ""; }

// A module being loaded with dlopen: unloaded again on every path that does
// not accept it.
struct Unload {
  void operator()(void *handle) const { dlclose(handle); }
};
using LoadedModule = std::unique_ptr<void, Unload>;

// A module is loaded by the name /proc/self/fd/N/NAME of its checked folder,
// and finds its own folder (the issuing files, its registration path)
// through it: the folder stays open for as long as the module may stay
// loaded, the rest of the process. That holds for a module turned away too:
// one the loader keeps loaded must not share its name with the next.
void KeepForTheProcess(platform::UniqueFd folder) {
  static std::mutex lock;
  static auto *kept = new std::vector<platform::UniqueFd>;
  std::lock_guard<std::mutex> hold(lock);
  kept->push_back(std::move(folder));
}

// One control object of a loaded module.
// The module's Prefix_GetLastResult.
using LastResultFn = HRESULT (*)(KRObject *obj, uint32_t *code, const char **text);

class ModuleInstance : public Instance {
 public:
  ModuleInstance(KRObject *obj, LastResultFn last_result) : obj_(obj), last_result_(last_result) {}
  ~ModuleInstance() override { obj_->vtbl->Release(obj_); }

  int32_t Invoke(const KRMethodInfo &method, const std::vector<Value> &args,
                 Value *retval) override;
  bool LastResult(uint32_t *code, std::string *text) override {
    const char *t = nullptr;
    if (last_result_ == nullptr || last_result_(obj_, code, &t) != S_OK) return false;
    *text = Str(t);
    return true;
  }

 private:
  KRObject *obj_;
  LastResultFn last_result_;
};

// The [in] arguments as the dispatch form takes them, typed by the method's
// row; the texts stay owned by args.
bool ToDispatchArguments(const KRMethodInfo &m, const std::vector<Value> &args,
                         std::vector<KRValue> *in) {
  size_t next = 0;
  for (uint32_t i = 0; i < m.param_count; ++i) {
    const KRParamInfo &p = m.params[i];
    if (IsRetval(p)) continue;
    if (next >= args.size()) return false;
    const Value &a = args[next++];
    KRValue v{};
    if (component::IsNumberType(p.vt)) {
      v = component::NumberValue(p.vt, a.number);
    } else if (a.kind == Value::Kind::kString) {
      v.vt = KR_VT_BSTR;
      v.u.str = const_cast<char *>(a.text.c_str());
    }  // else KR_VT_EMPTY: the null string
    in->push_back(v);
  }
  return true;
}

int32_t ModuleInstance::Invoke(const KRMethodInfo &method, const std::vector<Value> &args,
                               Value *retval) {
  *retval = Value::Null();
  std::vector<KRValue> in;
  if (!ToDispatchArguments(method, args, &in)) return DISP_E_BADPARAMCOUNT;
  KRValue out{};
  HRESULT hr =
      obj_->vtbl->Invoke(obj_, method.dispid, in.data(), static_cast<uint32_t>(in.size()), &out);
  int64_t n = 0;
  if (component::NumberOf(out, &n)) {
    *retval = Value::Int(n);
  } else if (out.vt == KR_VT_BSTR && out.u.str) {
    *retval = Value::Text(out.u.str);
    SecureWipe(out.u.str, std::strlen(out.u.str));
  }
  obj_->vtbl->ClearValue(&out);
  return hr;
}

}  // namespace

// One loaded module and the class it holds.
struct ModuleResolver::Module : ControlClass {
  // Once accepted, a module stays loaded for the rest of the process: its
  // token state (a token held open, the list of the last Open) outlives its
  // objects, and unloading it would close nothing, only lose that state.
  void *handle = nullptr;
  KRClassObject *factory = nullptr;
  const KRTypeInfo *ti = nullptr;
  std::string path, clsid_text, progid_text, vi_progid;
  MessageSink message;
  ProgressSink progress;
  // The module's optional setters for its host callbacks.
  void (*set_message)(KRMessageCallback, void *) = nullptr;
  void (*set_progress)(KRProgressCallback, void *) = nullptr;
  LastResultFn last_result = nullptr;  // optional too

  ~Module() override { SetSinks({}, {}); }

  const std::string &clsid() const override { return clsid_text; }
  const std::string &progid() const override { return progid_text; }
  std::span<const KRMethodInfo> methods() const override { return {ti->methods, ti->method_count}; }
  std::unique_ptr<Instance> Create(std::string *error) override {
    void *obj = nullptr;
    HRESULT hr = factory->vtbl->CreateInstance(factory, nullptr, &KR_IID_IDispatch, &obj);
    if (hr != S_OK || !obj) {
      *error = "cannot create " + progid_text + " from " + path + " (" +
               HexCode(static_cast<uint32_t>(hr)) + ")";
      return nullptr;
    }
    return std::make_unique<ModuleInstance>(static_cast<KRObject *>(obj), last_result);
  }

  static void OnMessage(void *user, const char *text) {
    auto *m = static_cast<Module *>(user);
    if (m->message) m->message(Str(text));
  }
  static void OnProgress(void *user, const char *id, uint32_t bytes, uint32_t index, uint32_t) {
    auto *m = static_cast<Module *>(user);
    if (m->progress) m->progress(Str(id), bytes, index);
  }

  void SetSinks(MessageSink msg, ProgressSink prog) override {
    message = std::move(msg);
    progress = std::move(prog);
    if (set_message) set_message(message ? &Module::OnMessage : nullptr, this);
    if (set_progress) set_progress(progress ? &Module::OnProgress : nullptr, this);
  }
};

std::vector<BuiltinClass> DefaultBuiltins() {
  return {
      {KR460APP_VERSION_INDEPENDENT_PROGID,
       KR460APP_CLSID_TEXT,
       "appcontrol",
       {"libkr460app.so.1", "libkr460app.so"}},
      {KEYISSUER_VERSION_INDEPENDENT_PROGID,
       KEYISSUER_CLSID_TEXT,
       "issuer",
       {"libkr460issuer.so.1", "libkr460issuer.so"}},
  };
}

ModuleResolver::ModuleResolver(std::vector<std::string> registry_dirs,
                               std::vector<BuiltinClass> builtins)
    : registry_dirs_(std::move(registry_dirs)), builtins_(std::move(builtins)) {}

ModuleResolver::~ModuleResolver() = default;

ControlClass *ModuleResolver::LoadModule(const std::string &file, std::string *error,
                                         const std::string &clsid_hint) {
  char real[PATH_MAX];
  if (realpath(file.c_str(), real) != nullptr)
    if (auto it = modules_.find(real); it != modules_.end()) return it->second.get();
  // Checked by descriptors from "/", then loaded through the checked folder:
  // what is loaded is what was checked, whatever happens to the path.
  platform::TrustedFile trusted;
  if (!platform::OpenTrustedFile(file, "the module", &trusted, error)) return nullptr;
  const std::string path = trusted.path;
  if (auto it = modules_.find(path); it != modules_.end()) return it->second.get();
  LoadedModule h(dlopen(platform::PathThroughFolder(trusted).c_str(), RTLD_NOW | RTLD_LOCAL));
  if (!h) {
    const char *why = dlerror();
    *error = "cannot load " + path + ": " + Str(why);
    return nullptr;
  }
  KeepForTheProcess(std::move(trusted.folder));
  auto get = reinterpret_cast<KRDllGetClassObjectFn>(dlsym(h.get(), "DllGetClassObject"));
  if (!get) {
    *error = path + " is not a control module (no DllGetClassObject)";
    return nullptr;
  }
  auto m = std::make_unique<Module>();
  m->path = path;
  // The module answers only for its own CLSID: ask with each one we know.
  std::vector<std::string> clsids;
  if (!clsid_hint.empty()) clsids.push_back(clsid_hint);
  for (const BuiltinClass &b : builtins_) clsids.push_back(b.clsid);
  for (const std::string &c : clsids) {
    GUID g{};
    void *f = nullptr;
    if (!component::ParseGuid(c, &g) || get(&g, &KR_IID_IClassFactory, &f) != S_OK || !f) continue;
    auto *factory = static_cast<KRClassObject *>(f);
    const KRTypeInfo *ti = nullptr;
    if (factory->vtbl->GetTypeInfo(factory, &ti) == S_OK && ti) {
      m->factory = factory;
      m->ti = ti;
      break;
    }
  }
  if (!m->ti) {
    *error = path + " holds none of the known classes";
    return nullptr;
  }
  m->clsid_text = component::FormatGuid(m->ti->clsid);
  m->progid_text = Str(m->ti->progid);
  m->vi_progid = Str(m->ti->version_independent_progid);
  for (const KRMethodInfo &km : m->methods())
    for (uint32_t j = 0; j < km.param_count; ++j)
      if (!HostCanPass(km.params[j])) {
        *error = path + ": method " + Str(km.name) + " has a parameter type the host cannot pass";
        return nullptr;
      }
  std::string project = Str(m->ti->project_name);
  m->set_message = reinterpret_cast<void (*)(KRMessageCallback, void *)>(
      dlsym(h.get(), (project + "_SetMessageCallback").c_str()));
  m->set_progress = reinterpret_cast<void (*)(KRProgressCallback, void *)>(
      dlsym(h.get(), (project + "_SetProgressCallback").c_str()));
  m->last_result =
      reinterpret_cast<LastResultFn>(dlsym(h.get(), (project + "_GetLastResult").c_str()));
  m->handle = h.release();
  Module *raw = m.get();
  modules_.emplace(path, std::move(m));
  return raw;
}

std::string ModuleResolver::ModulePathFor(const std::string &progid, std::string *error,
                                          std::string *clsid) const {
  Registration reg;
  if (LookupRegistration(registry_dirs_, progid, &reg)) {
    if (clsid) *clsid = reg.clsid;
    return reg.module;
  }
  for (const BuiltinClass &b : builtins_) {
    if (progid != b.progid && progid.rfind(b.progid + ".", 0) != 0) continue;
    std::string path = FindModule(b.build_subdir, b.files);
    if (clsid) *clsid = b.clsid;
    if (!path.empty()) return path;
    *error = "no registration for " + progid + " and no module beside kr460 (looked for " +
             b.files.front() + " in ../" + b.build_subdir + " and the library folder)";
    return {};
  }
  *error = "no class registered for ProgID \"" + progid + "\"";
  return {};
}

ControlClass *ModuleResolver::Resolve(const std::string &progid, std::string *error) {
  if (auto it = by_progid_.find(progid); it != by_progid_.end()) return it->second;
  std::string clsid;
  std::string path = ModulePathFor(progid, error, &clsid);
  if (path.empty()) return nullptr;
  ControlClass *cls = LoadModule(path, error, clsid);
  if (!cls) return nullptr;
  auto *m = static_cast<Module *>(cls);
  if (progid != m->progid_text && progid != m->vi_progid) {
    *error = path + " holds " + m->progid_text + ", not " + progid;
    return nullptr;
  }
  // Both names of a class lead to the one module, so its objects share state.
  by_progid_[m->progid_text] = cls;
  by_progid_[m->vi_progid] = cls;
  return cls;
}

}  // namespace kr460::host

/*
 * Turns JSON-RPC request texts into calls on control instances and hands the replies to an emit
 * callback. A text is parsed and wiped, its envelope checked, then the gate, where one is set,
 * decides whether Dispatch may route it to a handler. Handlers share two maps: instances made by
 * create under a client's name, and default ones that invoke makes on first use of a ProgID.
 * Resolving a class also installs the sink that sends the control's messages out during a call.
 * Copies of params and arguments are wiped after use because they may hold a PIN.
 */
#include "host/rpc_session.h"

#include "crypto/wipe.h"
#include "host/hex_code.h"
#include "host/json_text.h"
#include "host/marshal.h"

namespace kr460::host {
namespace {

using nlohmann::json;

// A missing key and a value of another type both give false and leave *out as it was, so callers
// treat `"instance": 5` as if no instance were named.
bool GetString(const json &params, const char *key, std::string *out) {
  auto it = params.find(key);
  if (it == params.end() || !it->is_string()) return false;
  *out = it->get<std::string>();
  return true;
}

}  // namespace

RpcSession::RpcSession(ClassResolver *resolver, Emit emit)
    : resolver_(resolver), emit_(std::move(emit)) {}

RpcSession::~RpcSession() {
  // Instances go first, the named before the defaults, while emit_, await_ack_ and the resolver
  // pointer are still in place.
  named_.clear();
  defaults_.clear();
}

json RpcSession::Error(const json &id, int code, const std::string &message) {
  // nlohmann::json makes an object of a braced list when every element is a pair starting with a
  // string; otherwise it would make an array.
  return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

json RpcSession::Result(const json &id, json result) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

bool RpcSession::IsMessageAck(const std::string &text) {
  // Most frames are requests: skip parsing (and copying) them a second time.
  if (text.find("message_ack") == std::string::npos) return false;
  // The word may also stand inside an ordinary request, so only the parsed form decides. The
  // json() defaults make a missing or non-string member compare unequal instead of throwing, and
  // the parsed copy is wiped since such a request can carry a PIN.
  json m;
  bool ack = ParseJsonText(text, &m) == JsonParse::kOk && m.is_object() && !m.contains("id") &&
             m.value("jsonrpc", json()) == "2.0" && m.value("method", json()) == "message_ack";
  WipeJson(&m);
  return ack;
}

void RpcSession::HandleText(std::string *text) {
  json request;
  const JsonParse parsed = ParseJsonText(*text, &request);
  // Wiped before the request is handled, as a call may wait long for an acknowledgement; from here
  // on the parsed copy is the one in use.
  if (!text->empty()) SecureWipe(text->data(), text->size());
  text->clear();
  if (parsed == JsonParse::kSyntax) {
    emit_(Error(nullptr, kParseError, "parse error: the request is not valid JSON"));
    return;
  }
  if (parsed == JsonParse::kTooDeep) {
    emit_(Error(nullptr, kInvalidRequest,
                "invalid request: arrays and objects nested deeper than " +
                    std::to_string(kMaxJsonDepth) + " levels"));
    return;
  }
  HandleRequest(&request);
  WipeJson(&request);
}

void RpcSession::HandleRequest(json *request) {
  const json &r = *request;
  if (!r.is_object()) {
    emit_(Error(nullptr, kInvalidRequest, "invalid request: not a JSON object"));
    return;
  }
  auto id_it = r.find("id");
  bool has_id = id_it != r.end();
  // Taken before the remaining checks so that their errors can carry it. An explicit `"id": null`
  // still counts as a request and is answered, unlike an absent id.
  json id = has_id ? *id_it : json(nullptr);
  if (has_id && !(id.is_null() || id.is_string() || id.is_number())) {
    emit_(
        Error(nullptr, kInvalidRequest, "invalid request: id must be a number, a string or null"));
    return;
  }
  auto ver = r.find("jsonrpc");
  auto method = r.find("method");
  // The version must be the string "2.0"; the number 2.0 compares unequal and is refused.
  if (ver == r.end() || *ver != "2.0" || method == r.end() || !method->is_string()) {
    emit_(
        Error(id, kInvalidRequest, "invalid request: needs \"jsonrpc\":\"2.0\" and a method name"));
    return;
  }
  // Absent params count as an empty object, so each handler reports for itself what it lacks. This
  // is a second copy of the caller's data, hence its own wipe below.
  json params = json::object();
  if (auto p = r.find("params"); p != r.end()) {
    if (!p->is_object()) {
      emit_(Error(id, kInvalidParams, "params must be an object"));
      return;
    }
    params = *p;
  }
  json reply;
  int code = 0;
  std::string why;
  if (gate_ && !gate_(r, &code, &why))
    reply = Error(id, code, why);
  else
    reply = Dispatch(method->get<std::string>(), params, id);
  WipeJson(&params);
  // A notification has run in full by now, gate included; only its reply is dropped.
  if (has_id) emit_(reply);
}

json RpcSession::Dispatch(const std::string &method, const json &params, const json &id) {
  if (method == "create") return DoCreate(params, id);
  if (method == "invoke") return DoInvoke(params, id);
  if (method == "release") return DoRelease(params, id);
  if (method == "methods") return DoMethods(params, id);
  return Error(id, kMethodNotFound,
               "unknown method \"" + method + "\" (create, invoke, release, methods)");
}

// The sink captures `this` and is set again on every successful resolve, so messages go to the
// session that resolved the class last.
ControlClass *RpcSession::Resolve(const std::string &progid, std::string *error) {
  ControlClass *cls = resolver_->Resolve(progid, error);
  // A message the control shows reaches the client as a notification ahead
  // of the response of the call that showed it; the control goes on once
  // the client has acknowledged it (where the client does).
  if (cls)
    cls->SetSinks(
        [this](const std::string &text) {
          emit_({{"jsonrpc", "2.0"}, {"method", "message"}, {"params", {{"text", text}}}});
          if (await_ack_) await_ack_();
        },
        {});
  return cls;
}

json RpcSession::DoCreate(const json &params, const json &id) {
  std::string progid, name;
  if (!GetString(params, "progid", &progid))
    return Error(id, kInvalidParams, "create needs params.progid, a string");
  if (!GetString(params, "instance", &name))
    return Error(id, kInvalidParams, "create needs params.instance, a string");
  // Tested before anything is resolved or made, so a duplicate name leaves the existing instance
  // untouched.
  if (named_.count(name))
    return Error(id, kInvalidParams, "instance \"" + name + "\" exists already");
  std::string error;
  ControlClass *cls = Resolve(progid, &error);
  if (!cls) return Error(id, kInvalidParams, error);
  std::unique_ptr<Instance> obj = cls->Create(&error);
  if (!obj) return Error(id, kServerError, error);
  named_.emplace(name, Live{cls, std::move(obj)});
  return Result(id, {{"clsid", cls->clsid()}});
}

// A string "instance" wins over "progid", and an unknown one is an error, never a fall back to the
// default. The pointer returned aims into a std::map: later insertions leave it valid, erasing
// that entry does not.
RpcSession::Live *RpcSession::Target(const json &params, const json &id, json *err) {
  std::string name;
  if (GetString(params, "instance", &name)) {
    auto it = named_.find(name);
    if (it == named_.end()) {
      *err = Error(id, kInvalidParams, "unknown instance \"" + name + "\"");
      return nullptr;
    }
    return &it->second;
  }
  std::string progid;
  if (!GetString(params, "progid", &progid)) {
    *err = Error(id, kInvalidParams, "params needs instance or progid, a string");
    return nullptr;
  }
  auto it = defaults_.find(progid);
  if (it != defaults_.end()) return &it->second;
  std::string error;
  ControlClass *cls = Resolve(progid, &error);
  if (!cls) {
    *err = Error(id, kInvalidParams, error);
    return nullptr;
  }
  std::unique_ptr<Instance> obj = cls->Create(&error);
  if (!obj) {
    *err = Error(id, kServerError, error);
    return nullptr;
  }
  return &defaults_.emplace(progid, Live{cls, std::move(obj)}).first->second;
}

json RpcSession::DoInvoke(const json &params, const json &id) {
  auto m = params.find("method");
  if (m == params.end() || !(m->is_string() || m->is_number_integer()))
    return Error(id, kInvalidParams, "invoke needs params.method, a name or a DISPID");
  json args = json::array();
  if (auto a = params.find("args"); a != params.end()) args = *a;
  json err;
  Live *live = Target(params, id, &err);
  if (!live) return err;
  const std::span<const KRMethodInfo> table = live->cls->methods();
  const KRMethodInfo *info = nullptr;
  if (m->is_string()) {
    info = FindMethod(table, m->get<std::string>());
    if (!info)
      return Error(id, kMethodNotFound,
                   "no method \"" + m->get<std::string>() + "\" in " + live->cls->progid());
  } else {
    int64_t d = m->get<int64_t>();
    // The range test comes before the cast, which would otherwise turn 4294967297 into DISPID 1
    // and call the wrong method.
    if (d >= INT32_MIN && d <= INT32_MAX) info = FindMethod(table, static_cast<int32_t>(d));
    if (!info)
      return Error(id, kMethodNotFound,
                   "no DISPID " + std::to_string(d) + " in " + live->cls->progid());
  }
  std::vector<Value> in;
  std::string error;
  if (!MarshalArguments(*info, args, &in, &error)) {
    WipeJson(&args);
    return Error(id, kInvalidParams, error);
  }
  WipeJson(&args);
  Value retval;
  int32_t hr = live->obj->Invoke(*info, in, &retval);
  for (Value &v : in) WipeValue(&v);
  // 0 and 1 are both answered as results with the status in "hr"; other values become an error.
  // The unsigned cast shows -2147467259 as the familiar 80004005.
  if (hr != 0 && hr != 1) {
    WipeValue(&retval);
    return Error(
        id, kInternalError,
        std::string(info->name) + " failed with HRESULT " + HexCode(static_cast<uint32_t>(hr)));
  }
  json result = {{"hr", hr}, {"retval", RetvalToJson(retval)}};
  WipeValue(&retval);
  // Why a call was not done, as the token library tells it: the status
  // alone cannot say (-5 is a refused PIN, a locked one and a token gone).
  uint32_t code = 0;
  std::string text;
  if (hr == 1 && live->obj->LastResult(&code, &text) && code != 0)
    result["library"] = {{"code", HexCode(code)}, {"text", text}};
  return Result(id, std::move(result));
}

json RpcSession::DoRelease(const json &params, const json &id) {
  std::string name;
  if (GetString(params, "instance", &name)) {
    // Erasing destroys the instance and frees the name for another create. A released default is
    // made afresh by the next invoke that names its ProgID.
    if (!named_.erase(name)) return Error(id, kInvalidParams, "unknown instance \"" + name + "\"");
    return Result(id, nullptr);
  }
  std::string progid;
  if (GetString(params, "progid", &progid)) {
    if (!defaults_.erase(progid))
      return Error(id, kInvalidParams, "no default instance of \"" + progid + "\"");
    return Result(id, nullptr);
  }
  return Error(id, kInvalidParams, "release needs params.instance, a string");
}

json RpcSession::DoMethods(const json &params, const json &id) {
  std::string name;
  if (GetString(params, "instance", &name)) {
    auto it = named_.find(name);
    if (it == named_.end()) return Error(id, kInvalidParams, "unknown instance \"" + name + "\"");
    return Result(id, MethodsToJson(it->second.cls->methods()));
  }
  std::string progid;
  if (!GetString(params, "progid", &progid))
    return Error(id, kInvalidParams, "methods needs params.progid or params.instance");
  std::string error;
  // Listing by ProgID needs the class alone, so no default instance comes into being here.
  ControlClass *cls = Resolve(progid, &error);
  if (!cls) return Error(id, kInvalidParams, error);
  return Result(id, MethodsToJson(cls->methods()));
}

}  // namespace kr460::host

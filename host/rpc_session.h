// The JSON-RPC 2.0 session that `kr460 script` and `kr460 native-host` share:
// create / invoke / release / methods over named control instances.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "host/control.h"

namespace kr460::host {

// JSON-RPC error codes the host answers with.
enum RpcError : int {
  kParseError = -32700,
  kInvalidRequest = -32600,
  kMethodNotFound = -32601,
  kInvalidParams = -32602,
  kInternalError = -32603,
  kServerError = -32000,       // a module made no instance
  kOriginNotAllowed = -32001,  // the page's origin is not in web_origins
};

class RpcSession {
 public:
  using Emit = std::function<void(const nlohmann::json &message)>;
  // Decides whether a request may go on; on false the request is answered
  // with *code and *error and reaches no control.
  using Gate = std::function<bool(const nlohmann::json &request, int *code, std::string *error)>;
  // Returns once the client has acknowledged the message notification that
  // has just gone out.
  using AwaitAck = std::function<void()>;

  RpcSession(ClassResolver *resolver, Emit emit);
  ~RpcSession();
  RpcSession(const RpcSession &) = delete;
  RpcSession &operator=(const RpcSession &) = delete;

  void SetGate(Gate gate) { gate_ = std::move(gate); }
  // With an AwaitAck set, a control that shows a message goes on only once
  // it returns; without one (pipe clients) the call goes on at once.
  void SetAwaitAck(AwaitAck await_ack) { await_ack_ = std::move(await_ack); }

  // True when the text is the client's acknowledgement of a message:
  // {"jsonrpc":"2.0","method":"message_ack"}, without an id.
  static bool IsMessageAck(const std::string &text);

  // Handles one request text (a line or a frame's body): exactly one response
  // goes out for it, after the notifications the call produced. Requests
  // without an id (notifications) get no response unless they are malformed.
  // A text nested deeper than kMaxJsonDepth (host/json_text.h) is answered
  // -32600 without being built. The text is wiped afterwards: it may hold a
  // PIN.
  void HandleText(std::string *text);

  // The same for a parsed request.
  void HandleRequest(nlohmann::json *request);

  // The response objects.
  static nlohmann::json Error(const nlohmann::json &id, int code, const std::string &message);
  static nlohmann::json Result(const nlohmann::json &id, nlohmann::json result);

 private:
  struct Live {
    ControlClass *cls;
    std::unique_ptr<Instance> obj;
  };

  nlohmann::json Dispatch(const std::string &method, const nlohmann::json &params,
                          const nlohmann::json &id);
  nlohmann::json DoCreate(const nlohmann::json &params, const nlohmann::json &id);
  nlohmann::json DoInvoke(const nlohmann::json &params, const nlohmann::json &id);
  nlohmann::json DoRelease(const nlohmann::json &params, const nlohmann::json &id);
  nlohmann::json DoMethods(const nlohmann::json &params, const nlohmann::json &id);

  ControlClass *Resolve(const std::string &progid, std::string *error);
  // Finds the instance a request names (by "instance" or a default per
  // "progid"); answers *err when there is none.
  Live *Target(const nlohmann::json &params, const nlohmann::json &id, nlohmann::json *err);

  ClassResolver *resolver_;
  Emit emit_;
  Gate gate_;
  AwaitAck await_ack_;
  std::map<std::string, Live> named_;
  std::map<std::string, Live> defaults_;  // by the ProgID as the caller wrote it
};

}  // namespace kr460::host

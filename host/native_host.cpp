#include <string>

#include "crypto/wipe.h"
#include "host/framing.h"
#include "host/hosts.h"
#include "host/origin.h"
#include "host/rpc_session.h"

namespace kr460::host {

int RunNativeHost(int in_fd, int out_fd, ClassResolver *resolver,
                  const std::vector<std::string> &allowed) {
  bool out_ok = true;
  auto send = [&](const nlohmann::json &m) {
    std::string body = m.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (body.size() > kMaxFrameToBrowser) {
      // The browser would drop the host for it: answer in words instead.
      SecureWipe(body.data(), body.size());
      nlohmann::json id = m.contains("id") ? m["id"] : nlohmann::json(nullptr);
      body = RpcSession::Error(id, kInternalError,
                               "the answer is larger than the browser's 1 MiB message limit")
                 .dump();
    }
    if (out_ok) out_ok = WriteFrame(out_fd, body);
    SecureWipe(body.data(), body.size());
  };
  RpcSession session(resolver, send);
  session.SetGate([&allowed](const nlohmann::json &r, int *code, std::string *error) {
    auto o = r.find("origin");
    if (o == r.end() || !o->is_string() || !OriginAllowed(allowed, o->get<std::string>())) {
      *code = kOriginNotAllowed;
      *error = "origin not allowed";
      return false;
    }
    return true;
  });
  for (;;) {
    std::string body;
    uint64_t announced = 0;
    FrameStatus st = ReadFrame(in_fd, kMaxFrameFromBrowser, &body, &announced);
    switch (st) {
      case FrameStatus::kOk:
        session.HandleText(&body);
        break;
      case FrameStatus::kTooLarge:
        send(RpcSession::Error(nullptr, kInvalidRequest,
                               "request of " + std::to_string(announced) +
                                   " bytes refused: the host takes at most 64 MiB"));
        break;
      case FrameStatus::kEnd:
        return out_ok ? 0 : 1;
      case FrameStatus::kCutShort:
        send(RpcSession::Error(nullptr, kParseError, "the input ended inside a message"));
        return 1;
      case FrameStatus::kReadError:
        return 1;
    }
    if (!out_ok) return 1;
  }
}

}  // namespace kr460::host

#include <deque>
#include <optional>
#include <string>

#include "crypto/wipe.h"
#include "host/framing.h"
#include "host/hosts.h"
#include "host/origin.h"
#include "host/rpc_session.h"

namespace kr460::host {
namespace {

struct Frame {
  FrameStatus status = FrameStatus::kEnd;
  std::string body;
  uint64_t announced = 0;
};

void Wipe(Frame *f) {
  if (!f->body.empty()) SecureWipe(f->body.data(), f->body.size());
  f->body.clear();
}

// The browser's frames in the order they came. While a call waits for the
// acknowledgement of a message it showed, the requests that arrive meanwhile
// wait here and are served after that call, in order.
class Inbox {
 public:
  explicit Inbox(int fd) : fd_(fd) {}
  ~Inbox() {
    for (Frame &f : queued_) Wipe(&f);
  }
  Inbox(const Inbox &) = delete;
  Inbox &operator=(const Inbox &) = delete;

  // The oldest queued frame, else the next one from the input. Once the
  // input has ended, every call gives how it ended.
  Frame Next() {
    if (!queued_.empty()) {
      Frame f = std::move(queued_.front());
      queued_.pop_front();
      return f;
    }
    if (end_) return *end_;
    return Read();
  }

  // Reads until the acknowledgement. The end of the input, or a frame that
  // cannot be read, counts as one: it is kept for Next once the queue has
  // been served, so the session ends as it would have without the wait.
  void AwaitAck() {
    while (!end_) {
      Frame f = Read();
      switch (f.status) {
        case FrameStatus::kOk:
          if (RpcSession::IsMessageAck(f.body)) {
            Wipe(&f);
            return;
          }
          queued_.push_back(std::move(f));
          break;
        case FrameStatus::kTooLarge:
          queued_.push_back(std::move(f));
          break;
        case FrameStatus::kEnd:
        case FrameStatus::kCutShort:
        case FrameStatus::kReadError:
          end_ = Frame{f.status, {}, f.announced};
          return;
      }
    }
  }

 private:
  Frame Read() {
    Frame f;
    f.status = ReadFrame(fd_, kMaxFrameFromBrowser, &f.body, &f.announced);
    return f;
  }

  int fd_;
  std::deque<Frame> queued_;
  std::optional<Frame> end_;
};

}  // namespace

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
  Inbox inbox(in_fd);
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
  // A message goes on to the page, which acknowledges it once its handler
  // has returned; a browser that is gone acknowledges nothing.
  session.SetAwaitAck([&] {
    if (out_ok) inbox.AwaitAck();
  });
  for (;;) {
    Frame f = inbox.Next();
    switch (f.status) {
      case FrameStatus::kOk:
        // An acknowledgement that nothing waits for changes nothing.
        if (RpcSession::IsMessageAck(f.body))
          Wipe(&f);
        else
          session.HandleText(&f.body);
        break;
      case FrameStatus::kTooLarge:
        send(RpcSession::Error(nullptr, kInvalidRequest,
                               "request of " + std::to_string(f.announced) +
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

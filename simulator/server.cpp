// The socket server: every token of a store, and any posed interfaces, served
// from one background thread. Public calls are handed to that thread and
// wait for it, so the engines are only ever touched there.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "simulator/engine.h"
#include "simulator/hid_socket.h"
#include "simulator/sim_harness.h"
#include "simulator/store.h"
#include "simulator/store_lock.h"

namespace kr460sim {

namespace {

using Clock = std::chrono::steady_clock;

struct Pending {
  Clock::time_point due;
  Report report{};
  bool unplug = false;  // instead of a report: unplug the token here
  int origin = -1;
};

struct TokenSlot {
  std::unique_ptr<Engine> engine;
  int listen_fd = -1;
  std::vector<int> conns;
  std::deque<Pending> out;
};

struct PoseSlot {
  PoseSpec pose;
  int listen_fd = -1;
  std::vector<int> conns;
};

void CloseAll(std::vector<int>& fds) {
  for (int fd : fds) ::close(fd);
  fds.clear();
}

}  // namespace

struct Server::Impl {
  std::filesystem::path store;
  std::filesystem::path sim_dir;
  StoreLock lock;  // held from before the first load until the stop
  std::map<std::string, TokenSlot> tokens;
  std::map<std::string, PoseSlot> poses;
  int wake_fd = -1;
  std::thread thread;
  std::mutex mu;
  std::deque<std::packaged_task<void()>> calls;  // guarded by mu
  bool accepting = true;                          // guarded by mu
  bool stopping = false;                          // server thread only
  std::atomic<bool> stopped{false};

  Impl(std::filesystem::path st, std::filesystem::path sd)
      : store(std::move(st)), sim_dir(std::move(sd)), lock(store) {
    EnsureSimDir(sim_dir);
    wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd < 0) throw std::runtime_error("eventfd failed");
    thread = std::thread([this] { Loop(); });
  }

  ~Impl() { Stop(); }

  void Stop() {
    if (stopped.exchange(true)) return;
    Call([this] { stopping = true; });
    thread.join();
    for (auto& [name, t] : tokens) UnplugNow(name, t);
    for (auto& [name, p] : poses) RemovePoseNow(name, p);
    tokens.clear();
    poses.clear();
    ::close(wake_fd);
    lock.Release();
  }

  // Runs fn on the server thread and waits for it; exceptions come back.
  template <class F>
  auto Call(F fn) -> decltype(fn()) {
    std::packaged_task<decltype(fn())()> task(std::move(fn));
    auto fut = task.get_future();
    {
      std::lock_guard<std::mutex> lock(mu);
      if (!accepting) throw std::runtime_error("server stopped");
      calls.emplace_back([&task] { task(); });
    }
    std::uint64_t one = 1;
    (void)!::write(wake_fd, &one, sizeof one);
    return fut.get();
  }

  std::filesystem::path SocketPath(const std::string& name) const { return sim_dir / (name + ".sock"); }

  TokenSlot& Slot(const std::string& name) {
    auto it = tokens.find(name);
    if (it == tokens.end() || !it->second.engine) throw std::runtime_error("no token '" + name + "' served");
    return it->second;
  }

  void PlugNow(const std::string& name) {
    TokenSlot& t = tokens[name];
    if (t.listen_fd >= 0) return;
    try {
      TokenState st = LoadToken(store, name);
      RemoveStaleTemporaries(store, name);
      auto path = store;
      t.engine = std::make_unique<Engine>(
          std::move(st), [path](const TokenState& s) { SaveToken(path, s); },
          [path, name] { return LoadToken(path, name); });
      t.listen_fd = ListenSeqpacket(SocketPath(name));
    } catch (...) {
      if (!t.engine) tokens.erase(name);
      throw;
    }
  }

  // The socket goes first, so a handle that sees its connection close finds
  // the interface gone.
  void UnplugNow(const std::string& name, TokenSlot& t) {
    if (t.listen_fd >= 0) {
      ::unlink(SocketPath(name).c_str());
      ::close(t.listen_fd);
      t.listen_fd = -1;
    }
    CloseAll(t.conns);
    t.out.clear();
  }

  void RemovePoseNow(const std::string& name, PoseSlot& p) {
    CloseAll(p.conns);
    if (p.listen_fd >= 0) {
      ::close(p.listen_fd);
      ::unlink(SocketPath(name).c_str());
    }
  }

  void AcceptToken(TokenSlot& t) {
    for (;;) {
      int fd = ::accept4(t.listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return;
      if (SendHello(fd, Hello{})) t.conns.push_back(fd);
      else ::close(fd);
    }
  }

  void AcceptPose(PoseSlot& p) {
    for (;;) {
      int fd = ::accept4(p.listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return;
      Hello h;
      h.open_status = p.pose.open_status;
      h.vendor_id = p.pose.vendor_id;
      h.product_id = p.pose.product_id;
      h.feature_report_length = p.pose.feature_report_length;
      if (SendHello(fd, h) && h.open_status == 0) p.conns.push_back(fd);
      else ::close(fd);
    }
  }

  // Reads one message; false when the connection is to be closed.
  static bool ReadOne(int fd, Report& r, bool& got) {
    got = false;
    std::uint8_t buf[kReportSize + 1];
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    if (n != static_cast<ssize_t>(kReportSize)) return false;  // closed, or not one report
    std::copy(buf, buf + kReportSize, r.begin());
    got = true;
    return true;
  }

  void Broadcast(TokenSlot& t, const Report& r, int origin) {
    std::stable_partition(t.conns.begin(), t.conns.end(), [origin](int fd) { return fd != origin; });
    for (auto it = t.conns.begin(); it != t.conns.end();) {
      ssize_t n = ::send(*it, r.data(), r.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {  // a full queue drops the report
        ::close(*it);
        it = t.conns.erase(it);
      } else {
        ++it;
      }
    }
  }

  void Queue(TokenSlot& t, const EngineOutput& o, int origin = -1) {
    auto due = Clock::now() + std::chrono::milliseconds(o.delay_ms);
    if (!t.out.empty() && t.out.back().due > due) due = t.out.back().due;
    std::size_t sent = 0;
    for (const auto& r : o.reports) {
      if (o.unplug && sent == o.unplug_after) break;
      t.out.push_back({due, r, false, origin});
      ++sent;
    }
    if (o.unplug) t.out.push_back({due, {}, true});
  }

  // Sends what is due; returns the time of the next pending report.
  std::optional<Clock::time_point> Flush() {
    std::optional<Clock::time_point> next;
    auto now = Clock::now();
    for (auto& [name, t] : tokens) {
      while (!t.out.empty() && t.out.front().due <= now) {
        Pending p = t.out.front();
        t.out.pop_front();
        if (p.unplug) {
          UnplugNow(name, t);
          break;
        }
        Broadcast(t, p.report, p.origin);
      }
      if (!t.out.empty() && (!next || t.out.front().due < *next)) next = t.out.front().due;
    }
    return next;
  }

  void RunCalls() {
    std::deque<std::packaged_task<void()>> batch;
    {
      std::lock_guard<std::mutex> lock(mu);
      batch.swap(calls);
    }
    for (auto& c : batch) c();
  }

  void Loop() {
    while (!stopping) {
      std::vector<pollfd> fds;
      std::vector<std::function<void()>> handlers;
      fds.push_back({wake_fd, POLLIN, 0});
      handlers.push_back([this] {
        std::uint64_t v;
        (void)!::read(wake_fd, &v, sizeof v);
        RunCalls();
      });
      for (auto& [name, t] : tokens) {
        if (t.listen_fd < 0) continue;
        TokenSlot* tp = &t;
        fds.push_back({t.listen_fd, POLLIN, 0});
        handlers.push_back([this, tp] { AcceptToken(*tp); });
        for (int fd : t.conns) {
          fds.push_back({fd, POLLIN, 0});
          handlers.push_back([this, tp, fd] { ServeReport(*tp, fd); });
        }
      }
      for (auto& [name, p] : poses) {
        PoseSlot* pp = &p;
        fds.push_back({p.listen_fd, POLLIN, 0});
        handlers.push_back([this, pp] { AcceptPose(*pp); });
        for (int fd : p.conns) {
          fds.push_back({fd, POLLIN, 0});
          handlers.push_back([pp, fd] {
            Report r;
            bool got = false;
            if (!ReadOne(fd, r, got)) {
              ::close(fd);
              std::erase(pp->conns, fd);
            }
          });
        }
      }
      auto next = Flush();
      int timeout = -1;
      if (next) {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*next - Clock::now()).count();
        timeout = static_cast<int>(std::max<long long>(0, ms) + 1);
      }
      int n = ::poll(fds.data(), fds.size(), timeout);
      if (n <= 0) continue;
      // The wake handler may change the sets; it runs last.
      for (std::size_t i = fds.size(); i-- > 0;) {
        if (fds[i].revents == 0) continue;
        if (i == 0 || StillOpen(fds[i].fd)) handlers[i]();
      }
      Flush();
    }
    // Calls that came in with the stop still get their answer.
    std::deque<std::packaged_task<void()>> rest;
    {
      std::lock_guard<std::mutex> lock(mu);
      accepting = false;
      rest.swap(calls);
    }
    for (auto& c : rest) c();
  }

  // A handler's descriptor may have been closed by an earlier handler of the
  // same round (an unplug); skip it then.
  bool StillOpen(int fd) const {
    for (const auto& [n, t] : tokens) {
      if (t.listen_fd == fd) return true;
      for (int c : t.conns)
        if (c == fd) return true;
    }
    for (const auto& [n, p] : poses) {
      if (p.listen_fd == fd) return true;
      for (int c : p.conns)
        if (c == fd) return true;
    }
    return false;
  }

  void ServeReport(TokenSlot& t, int fd) {
    Report r;
    bool got = false;
    if (!ReadOne(fd, r, got)) {
      ::close(fd);
      std::erase(t.conns, fd);
      return;
    }
    if (!got || !t.engine) return;
    try {
      Queue(t, t.engine->Feed(r.data()), fd);
    } catch (const std::exception&) {
      // The request is lost (no randomness, no memory); the host times out
      // and the token goes on with the next one.
    }
  }
};

Server::Server(const std::filesystem::path& store, const std::filesystem::path& sim_dir)
    : impl_(std::make_unique<Impl>(std::filesystem::absolute(store), std::filesystem::absolute(sim_dir))) {
  for (const auto& name : ListTokens(impl_->store)) Plug(name);
}

Server::~Server() = default;

void Server::Stop() { impl_->Stop(); }

void Server::Plug(const std::string& name) {
  if (!ValidTokenName(name)) throw std::runtime_error("invalid token name '" + name + "'");
  impl_->Call([&] {
    auto it = impl_->tokens.find(name);
    if (it != impl_->tokens.end() && it->second.listen_fd < 0) it->second.engine.reset();
    impl_->PlugNow(name);
  });
}

void Server::Unplug(const std::string& name) {
  impl_->Call([&] { impl_->UnplugNow(name, impl_->Slot(name)); });
}

bool Server::IsPlugged(const std::string& name) const {
  return impl_->Call([&] {
    auto it = impl_->tokens.find(name);
    return it != impl_->tokens.end() && it->second.listen_fd >= 0;
  });
}

void Server::Pose(const PoseSpec& pose) {
  if (!ValidTokenName(pose.name)) throw std::runtime_error("invalid interface name '" + pose.name + "'");
  impl_->Call([&] {
    if (impl_->poses.count(pose.name) || impl_->tokens.count(pose.name))
      throw std::runtime_error("interface '" + pose.name + "' exists already");
    PoseSlot p;
    p.pose = pose;
    p.listen_fd = ListenSeqpacket(impl_->SocketPath(pose.name));
    impl_->poses[pose.name] = std::move(p);
  });
}

void Server::RemovePose(const std::string& name) {
  impl_->Call([&] {
    auto it = impl_->poses.find(name);
    if (it == impl_->poses.end()) return;
    impl_->RemovePoseNow(name, it->second);
    impl_->poses.erase(it);
  });
}

void Server::InjectFault(const std::string& token, const Fault& fault) {
  if (fault.count == 0) return;
  impl_->Call([&] { impl_->Slot(token).engine->InjectFault(fault); });
}

void Server::ClearFaults(const std::string& token) {
  impl_->Call([&] { impl_->Slot(token).engine->ClearFaults(); });
}

std::vector<RequestRecord> Server::Requests(const std::string& token) const {
  return impl_->Call([&] { return impl_->Slot(token).engine->Requests(); });
}

void Server::ClearRequests(const std::string& token) {
  impl_->Call([&] { impl_->Slot(token).engine->ClearRequests(); });
}

std::array<std::uint8_t, 8> Server::SessionKey(const std::string& token) const {
  return impl_->Call([&] { return impl_->Slot(token).engine->session_key(); });
}

const std::filesystem::path& Server::sim_dir() const { return impl_->sim_dir; }

}  // namespace kr460sim

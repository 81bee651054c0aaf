// The socket server: every token of a store, and any posed interfaces, served
// from one background thread, over Unix-domain sockets and, if asked, over
// loopback TCP. Public calls are handed to that thread and wait for it, so
// the engines are only ever touched there.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "simulator/connection.h"
#include "simulator/engine.h"
#include "simulator/hid_socket.h"
#include "simulator/sim_harness.h"
#include "simulator/store.h"
#include "simulator/store_lock.h"
#include "simulator/tcp_offer.h"

namespace kr460sim {

namespace {

using Clock = std::chrono::steady_clock;

// How long a TCP connection may take to send the secret before it is closed.
constexpr auto kSecretWait = std::chrono::seconds(5);

struct Pending {
  Clock::time_point due;
  Report report{};
  bool unplug = false;  // instead of a report: unplug the token here
  int origin = -1;
};

// One simulated interface: a token (with an engine) or a posed interface.
struct Iface {
  std::unique_ptr<Engine> engine;  // tokens only
  Hello hello;
  int listen_fd = -1;  // the Unix-domain socket; -1 while unplugged
  TcpOffer tcp;
  std::vector<Connection> conns;
  std::deque<Pending> out;

  bool plugged() const { return listen_fd >= 0; }
};

}  // namespace

struct Server::Impl {
  std::filesystem::path store;
  std::filesystem::path sim_dir;
  ServerOptions options;
  StoreLock lock;  // held from before the first load until the stop
  std::map<std::string, Iface> tokens;
  std::map<std::string, Iface> poses;
  int wake_fd = -1;
  std::thread thread;
  std::mutex mu;
  std::deque<std::packaged_task<void()>> calls;  // guarded by mu
  bool accepting = true;                          // guarded by mu
  bool stopping = false;                          // server thread only
  std::atomic<bool> stopped{false};

  Impl(std::filesystem::path st, std::filesystem::path sd, const ServerOptions& o)
      : store(std::move(st)), sim_dir(std::move(sd)), options(o), lock(store) {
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
    for (auto& [name, p] : poses) UnplugNow(name, p);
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

  Iface& Slot(const std::string& name) {
    auto it = tokens.find(name);
    if (it == tokens.end() || !it->second.engine) throw std::runtime_error("no token '" + name + "' served");
    return it->second;
  }

  // Creates the interface's socket and, with TCP, its listener and file.
  void Offer(const std::string& name, Iface& f) {
    f.listen_fd = ListenSeqpacket(SocketPath(name));
    if (!options.tcp) return;
    try {
      f.tcp = OfferTcp(sim_dir, name);
    } catch (...) {
      ::unlink(SocketPath(name).c_str());
      ::close(f.listen_fd);
      f.listen_fd = -1;
      throw;
    }
  }

  void PlugNow(const std::string& name) {
    Iface& t = tokens[name];
    if (t.plugged()) return;
    try {
      TokenState st = LoadToken(store, name);
      RemoveStaleTemporaries(store, name);
      auto path = store;
      t.engine = std::make_unique<Engine>(
          std::move(st), [path](const TokenState& s) { SaveToken(path, s); },
          [path, name] { return LoadToken(path, name); });
      Offer(name, t);
    } catch (...) {
      if (!t.engine) tokens.erase(name);
      throw;
    }
  }

  // The files go first, so a handle that sees its connection close finds
  // the interface gone.
  void UnplugNow(const std::string& name, Iface& f) {
    WithdrawTcp(f.tcp);
    if (f.listen_fd >= 0) {
      ::unlink(SocketPath(name).c_str());
      ::close(f.listen_fd);
      f.listen_fd = -1;
    }
    f.conns.clear();
    f.out.clear();
  }

  void AcceptPackets(Iface& f) {
    for (;;) {
      int fd = ::accept4(f.listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return;
      Connection c = Connection::Packet(fd);
      if (c.Hello(f.hello) && f.hello.open_status == 0) f.conns.push_back(std::move(c));
    }
  }

  void AcceptStreams(Iface& f) {
    for (;;) {
      int fd = ::accept4(f.tcp.listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return;
      f.conns.push_back(Connection::Stream(fd, f.tcp.secret, Clock::now() + kSecretWait));
    }
  }

  // Closes streams that did not bring their secret in time; returns the
  // earliest deadline still ahead.
  static std::optional<Clock::time_point> ExpireStreams(Iface& f) {
    std::optional<Clock::time_point> next;
    auto now = Clock::now();
    std::erase_if(f.conns, [&](const Connection& c) {
      if (c.admitted()) return false;
      if (c.deadline() <= now) return true;
      if (!next || c.deadline() < *next) next = c.deadline();
      return false;
    });
    return next;
  }

  void Broadcast(Iface& f, const Report& r, int origin) {
    std::stable_partition(f.conns.begin(), f.conns.end(), [origin](const Connection& c) { return c.fd() != origin; });
    std::erase_if(f.conns, [&](Connection& c) { return c.admitted() && !c.Send(r); });
  }

  void Queue(Iface& t, const EngineOutput& o, int origin = -1) {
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

  // Serves one connection that poll found ready.
  void ServeConnection(Iface& f, int fd, short revents) {
    auto it = std::find_if(f.conns.begin(), f.conns.end(), [fd](const Connection& c) { return c.fd() == fd; });
    if (it == f.conns.end()) return;
    if ((revents & POLLOUT) && !it->SendUnsent()) {
      f.conns.erase(it);
      return;
    }
    if (!(revents & (POLLIN | POLLHUP | POLLERR))) return;
    Report r;
    switch (it->Read(r)) {
      case Connection::Event::kNone:
        return;
      case Connection::Event::kClose:
        f.conns.erase(it);
        return;
      case Connection::Event::kAdmitted:
        if (!it->Hello(f.hello) || f.hello.open_status != 0) f.conns.erase(it);
        return;
      case Connection::Event::kReport:
        break;
    }
    if (!f.engine) return;  // a posed interface takes reports and ignores them
    try {
      Queue(f, f.engine->Feed(r.data()), fd);
    } catch (const std::exception&) {
      // The request is lost (no randomness, no memory); the host times out
      // and the token goes on with the next one.
    }
  }

  void Loop() {
    while (!stopping) {
      std::vector<pollfd> fds;
      std::vector<std::function<void(short)>> handlers;
      fds.push_back({wake_fd, POLLIN, 0});
      handlers.push_back([this](short) {
        std::uint64_t v;
        (void)!::read(wake_fd, &v, sizeof v);
        RunCalls();
      });
      std::optional<Clock::time_point> next;
      auto gather = [&](Iface& f) {
        if (!f.plugged()) return;
        Iface* fp = &f;
        fds.push_back({f.listen_fd, POLLIN, 0});
        handlers.push_back([this, fp](short) { AcceptPackets(*fp); });
        if (f.tcp.listen_fd >= 0) {
          fds.push_back({f.tcp.listen_fd, POLLIN, 0});
          handlers.push_back([this, fp](short) { AcceptStreams(*fp); });
        }
        if (auto d = ExpireStreams(f); d && (!next || *d < *next)) next = d;
        for (const auto& c : f.conns) {
          fds.push_back({c.fd(), static_cast<short>(POLLIN | (c.HasUnsent() ? POLLOUT : 0)), 0});
          handlers.push_back([this, fp, fd = c.fd()](short ev) { ServeConnection(*fp, fd, ev); });
        }
      };
      for (auto& [name, t] : tokens) gather(t);
      for (auto& [name, p] : poses) gather(p);
      if (auto due = Flush(); due && (!next || *due < *next)) next = due;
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
        if (i == 0 || StillOpen(fds[i].fd)) handlers[i](fds[i].revents);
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
    auto in = [fd](const Iface& f) {
      if (f.listen_fd == fd || f.tcp.listen_fd == fd) return true;
      return std::any_of(f.conns.begin(), f.conns.end(), [fd](const Connection& c) { return c.fd() == fd; });
    };
    for (const auto& [n, t] : tokens)
      if (in(t)) return true;
    for (const auto& [n, p] : poses)
      if (in(p)) return true;
    return false;
  }
};

Server::Server(const std::filesystem::path& store, const std::filesystem::path& sim_dir,
               const ServerOptions& options)
    : impl_(std::make_unique<Impl>(std::filesystem::absolute(store), std::filesystem::absolute(sim_dir), options)) {
  for (const auto& name : ListTokens(impl_->store)) Plug(name);
}

Server::~Server() = default;

void Server::Stop() { impl_->Stop(); }

void Server::Plug(const std::string& name) {
  if (!ValidTokenName(name)) throw std::runtime_error("invalid token name '" + name + "'");
  impl_->Call([&] {
    auto it = impl_->tokens.find(name);
    if (it != impl_->tokens.end() && !it->second.plugged()) it->second.engine.reset();
    impl_->PlugNow(name);
  });
}

void Server::Unplug(const std::string& name) {
  impl_->Call([&] { impl_->UnplugNow(name, impl_->Slot(name)); });
}

bool Server::IsPlugged(const std::string& name) const {
  return impl_->Call([&] {
    auto it = impl_->tokens.find(name);
    return it != impl_->tokens.end() && it->second.plugged();
  });
}

void Server::Pose(const PoseSpec& pose) {
  if (!ValidTokenName(pose.name)) throw std::runtime_error("invalid interface name '" + pose.name + "'");
  impl_->Call([&] {
    if (impl_->poses.count(pose.name) || impl_->tokens.count(pose.name))
      throw std::runtime_error("interface '" + pose.name + "' exists already");
    Iface p;
    p.hello.open_status = pose.open_status;
    p.hello.vendor_id = pose.vendor_id;
    p.hello.product_id = pose.product_id;
    p.hello.feature_report_length = pose.feature_report_length;
    impl_->Offer(pose.name, p);
    impl_->poses[pose.name] = std::move(p);
  });
}

void Server::RemovePose(const std::string& name) {
  impl_->Call([&] {
    auto it = impl_->poses.find(name);
    if (it == impl_->poses.end()) return;
    impl_->UnplugNow(name, it->second);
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

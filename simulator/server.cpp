// The socket server. Every token of a store and every posed interface is
// served by a worker of its own: one thread with its own poll loop, its
// sockets (Unix-domain and, if asked, loopback TCP), its connections and its
// queue of answer reports. A slow command of one token (a key generation, a
// paced file write) so never holds up another. Public calls find the worker
// and hand the call to its thread, so an engine is only ever touched there.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "simulator/connection.h"
#include "simulator/engine.h"
#include "simulator/hid_socket.h"
#include "simulator/pace.h"
#include "simulator/sim_harness.h"
#include "simulator/store.h"
#include "simulator/store_lock.h"
#include "simulator/tcp_offer.h"

namespace kr460sim {

namespace {

using Clock = std::chrono::steady_clock;

// How long a TCP connection may take to prove that it knows the secret
// before it is closed, and how many unproven ones the server keeps in all.
// At that number a new connection takes the place of the oldest unproven
// one of the same interface, so a flood cannot keep a real host out; an
// interface with none of its own still takes one (the count may then pass
// the limit by one per interface), so a flood at one token does not shut
// out the hosts of another.
constexpr auto kProofWait = std::chrono::seconds(2);
constexpr std::size_t kMaxUnproven = 64;
// Out of descriptors with nothing to give up, an interface stops accepting
// for this long (the pending connections wait in the listen queue) instead
// of waking for them at once again.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
// Connections accepted per wake, so that proofs in flight are read between.
constexpr int kAcceptBatch = 16;
constexpr std::size_t kExchangeLogLimit = 4096;

std::optional<Clock::time_point> Earliest(std::optional<Clock::time_point> a,
                                          std::optional<Clock::time_point> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

// What every worker of one server reads and never changes (but for the
// count of unproven connections they keep between them).
struct Shared {
  std::filesystem::path store;
  std::filesystem::path sim_dir;
  ServerOptions options;
  int log_fd = -1;                               // the exchange log, or -1
  mutable std::atomic<std::size_t> unproven{0};  // unproven TCP connections of every worker
};

struct Pending {
  Clock::time_point due;
  Report report{};
  bool unplug = false;  // instead of a report: unplug the token here
  int origin = -1;
  std::optional<ExchangeRecord> record;  // on the last report of an answer
};

// One simulated interface on its own thread: a token (with an engine) or a
// posed interface (a hello and nothing else).
class Worker {
 public:
  Worker(const Shared& shared, std::string name, const Hello& hello)
      : shared_(shared), name_(std::move(name)) {
    hello_ = hello;
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) throw std::runtime_error("eventfd failed");
    thread_ = std::thread([this] { Loop(); });
  }

  ~Worker() { Stop(); }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Runs fn on the worker's thread and waits for it; exceptions come back.
  template <class F>
  auto Call(F fn) -> decltype(fn()) {
    std::packaged_task<decltype(fn())()> task(std::move(fn));
    auto fut = task.get_future();
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!accepting_) throw std::runtime_error("server stopped");
      calls_.emplace_back([&task] { task(); });
    }
    std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
    return fut.get();
  }

  // Ends the thread; the interface is unplugged.
  void Stop() {
    if (stopped_.exchange(true)) return;
    Call([this] { stopping_ = true; });
    thread_.join();
    UnplugNow();
    ::close(wake_fd_);
  }

  // The rest runs on the worker's thread (inside Call).

  // Re-reads the token's state file and offers the interface with a new
  // session key; nothing when it is plugged in already. On failure the
  // engine stays only if the state was read.
  void Plug() {
    if (plugged()) return;
    engine_.reset();
    exchanges_.clear();
    TokenState st = LoadToken(shared_.store, name_);
    RemoveStaleTemporaries(shared_.store, name_);
    auto path = shared_.store;
    auto name = name_;
    engine_ = std::make_unique<Engine>(
        std::move(st), [path](const TokenState& s) { SaveToken(path, s); },
        [path, name] { return LoadToken(path, name); });
    Offer();
  }

  // Creates the interface's socket and, with TCP, its listener and file.
  void Offer() {
    listen_fd_ = ListenSeqpacket(SocketPath());
    if (!shared_.options.tcp) return;
    try {
      tcp_ = OfferTcp(shared_.sim_dir, name_);
    } catch (...) {
      ::unlink(SocketPath().c_str());
      ::close(listen_fd_);
      listen_fd_ = -1;
      throw;
    }
  }

  // The files go first, so a handle that sees its connection close finds
  // the interface gone.
  void UnplugNow() {
    WithdrawTcp(tcp_);
    if (listen_fd_ >= 0) {
      ::unlink(SocketPath().c_str());
      ::close(listen_fd_);
      listen_fd_ = -1;
    }
    conns_.clear();
    SyncUnproven();
    out_.clear();
    request_begin_.reset();
    request_reports_ = 0;
  }

  bool plugged() const { return listen_fd_ >= 0; }
  bool has_engine() const { return engine_ != nullptr; }

  Engine& engine() {
    if (!engine_) throw std::runtime_error("no token '" + name_ + "' served");
    return *engine_;
  }

  std::vector<ExchangeRecord> Exchanges() const { return {exchanges_.begin(), exchanges_.end()}; }
  void ClearExchanges() { exchanges_.clear(); }

 private:
  bool paced() const { return shared_.options.pace == Pace::kUsbFs; }
  std::filesystem::path SocketPath() const { return shared_.sim_dir / (name_ + ".sock"); }

  // Brings the shared count of unproven connections in line with conns_
  // after connections were closed or admitted.
  void SyncUnproven() {
    const auto now = static_cast<std::size_t>(std::count_if(
        conns_.begin(), conns_.end(), [](const Connection& c) { return !c.admitted(); }));
    if (now < unproven_) shared_.unproven -= unproven_ - now;
    unproven_ = now;
  }

  // Closes the oldest unproven connection; false when there is none.
  bool EvictOldestUnproven() {
    auto oldest = conns_.end();
    for (auto it = conns_.begin(); it != conns_.end(); ++it)
      if (!it->admitted() && (oldest == conns_.end() || it->deadline() < oldest->deadline()))
        oldest = it;
    if (oldest == conns_.end()) return false;
    conns_.erase(oldest);
    --unproven_;
    --shared_.unproven;
    return true;
  }

  // One accept; -1 when there is nothing (more) to take now. Out of
  // descriptors, an unproven connection is given up for the new one, or,
  // with none to give up, the listeners rest a while.
  int AcceptOne(int listener) {
    for (;;) {
      int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd >= 0) return fd;
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        if (EvictOldestUnproven()) continue;
        accept_paused_until_ = Clock::now() + kAcceptPause;
      }
      return -1;
    }
  }

  void AcceptPackets() {
    SyncUnproven();
    for (int i = 0; i < kAcceptBatch; ++i) {
      int fd = AcceptOne(listen_fd_);
      if (fd < 0) return;
      Connection c = Connection::Packet(fd);
      if (c.Hello(hello_) && hello_.open_status == 0) conns_.push_back(std::move(c));
    }
  }

  void AcceptStreams() {
    SyncUnproven();
    for (int i = 0; i < kAcceptBatch; ++i) {
      int fd = AcceptOne(tcp_.listen_fd);
      if (fd < 0) return;
      if (shared_.unproven >= kMaxUnproven) EvictOldestUnproven();
      conns_.push_back(Connection::Stream(fd, tcp_.secret, Clock::now() + kProofWait));
      ++unproven_;
      ++shared_.unproven;
    }
  }

  // Closes streams that did not prove themselves in time; returns the
  // earliest deadline still ahead.
  std::optional<Clock::time_point> ExpireStreams() {
    std::optional<Clock::time_point> next;
    auto now = Clock::now();
    std::erase_if(conns_, [&](const Connection& c) {
      if (c.admitted()) return false;
      if (c.deadline() <= now) return true;
      next = Earliest(next, c.deadline());
      return false;
    });
    return next;
  }

  // Every admitted connection gets the report, the asker's last.
  void Broadcast(const Report& r, int origin) {
    std::stable_partition(conns_.begin(), conns_.end(),
                          [origin](const Connection& c) { return c.fd() != origin; });
    std::erase_if(conns_, [&](Connection& c) { return c.admitted() && !c.Send(r); });
  }

  void Queue(EngineOutput& o, int origin, Clock::time_point read_at,
             std::optional<ExchangeRecord> record) {
    auto due = Clock::now() + std::chrono::milliseconds(o.delay_ms);
    if (paced() && o.complete) due = std::max(due, read_at + kUsbFsFrame + o.work);
    if (!out_.empty() && out_.back().due > due) due = out_.back().due;
    std::size_t queued = 0;
    for (const auto& r : o.reports) {
      if (o.unplug && queued == o.unplug_after) break;
      out_.push_back({due, r, false, origin, std::nullopt});
      ++queued;
    }
    if (record) {
      record->reports_out = queued;
      if (queued > 0)
        out_.back().record = record;
      else
        Finish(*record, Clock::now());
    }
    if (o.unplug) out_.push_back({due, {}, true, -1, std::nullopt});
  }

  void Finish(ExchangeRecord& rec, Clock::time_point end) {
    rec.end = end;
    if (exchanges_.size() == kExchangeLogLimit) exchanges_.pop_front();
    exchanges_.push_back(rec);
    if (shared_.log_fd < 0) return;
    auto stamp = [](Clock::time_point t, char* b, std::size_t n) {
      const long long us =
          std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
      std::snprintf(b, n, "%lld.%06lld", us / 1000000, us % 1000000);
    };
    char begin[32], stop[32], line[256];
    stamp(rec.begin, begin, sizeof begin);
    stamp(rec.end, stop, sizeof stop);
    int n = std::snprintf(line, sizeof line, "%s %s %s ins=%02X in=%zu out=%zu\n", begin, stop,
                          name_.c_str(), rec.ins, rec.reports_in, rec.reports_out);
    if (n > 0)
      (void)!::write(shared_.log_fd, line, std::min(static_cast<std::size_t>(n), sizeof line - 1));
  }

  // Sends what is due; returns when the next report is.
  std::optional<Clock::time_point> Flush() {
    const auto now = Clock::now();
    while (!out_.empty()) {
      Pending& front = out_.front();
      auto ready = front.due;
      if (paced() && !front.unplug) ready = std::max(ready, next_send_);
      if (ready > now) return ready;
      Pending p = std::move(front);
      out_.pop_front();
      if (p.unplug) {
        UnplugNow();
        return std::nullopt;
      }
      Broadcast(p.report, p.origin);
      if (paced()) next_send_ = now + kUsbFsFrame;
      if (p.record) Finish(*p.record, now);
    }
    return std::nullopt;
  }

  void RunCalls() {
    std::uint64_t v;
    (void)!::read(wake_fd_, &v, sizeof v);
    std::deque<std::packaged_task<void()>> batch;
    {
      std::lock_guard<std::mutex> lock(mu_);
      batch.swap(calls_);
    }
    for (auto& c : batch) c();
  }

  // Serves one connection that poll found ready. Paced, it takes at most
  // one report per frame (took_report tells whether this round has).
  void ServeConnection(int fd, short revents, bool may_read, bool& took_report) {
    auto it = std::find_if(conns_.begin(), conns_.end(),
                           [fd](const Connection& c) { return c.fd() == fd; });
    if (it == conns_.end()) return;
    if ((revents & POLLOUT) && !it->SendUnsent()) {
      conns_.erase(it);
      return;
    }
    if (!(revents & (POLLIN | POLLHUP | POLLERR)) || !may_read || (paced() && took_report)) return;
    Report r;
    switch (it->Read(r)) {
      case Connection::Event::kNone:
        return;
      case Connection::Event::kClose:
        conns_.erase(it);
        return;
      case Connection::Event::kAdmitted:
        if (!it->Hello(hello_) || hello_.open_status != 0) conns_.erase(it);
        return;
      case Connection::Event::kReport:
        break;
    }
    const auto now = Clock::now();
    took_report = true;
    if (paced()) next_read_ = now + kUsbFsFrame;
    if (!engine_) return;  // a posed interface takes reports and ignores them
    if (!request_begin_) request_begin_ = now;
    ++request_reports_;
    try {
      EngineOutput o = engine_->Feed(r.data());
      std::optional<ExchangeRecord> record;
      if (o.complete) {
        record = ExchangeRecord{o.ins, request_reports_, 0, *request_begin_, {}};
        request_begin_.reset();
        request_reports_ = 0;
      }
      Queue(o, fd, now, record);
    } catch (const std::exception&) {
      // The request is lost (no randomness, no memory); the host times out
      // and the token goes on with the next one.
      request_begin_.reset();
      request_reports_ = 0;
    }
  }

  void Loop() {
    std::vector<pollfd> fds;
    while (!stopping_) {
      std::optional<Clock::time_point> next = Flush();
      const bool may_read = !paced() || Clock::now() >= next_read_;
      if (!may_read) next = Earliest(next, next_read_);
      fds.clear();
      fds.push_back({wake_fd_, POLLIN, 0});
      if (plugged()) {
        // Resting listeners are not polled: a pending connection would wake
        // the loop at once, again and again.
        if (Clock::now() >= accept_paused_until_) {
          fds.push_back({listen_fd_, POLLIN, 0});
          if (tcp_.listen_fd >= 0) fds.push_back({tcp_.listen_fd, POLLIN, 0});
        } else {
          next = Earliest(next, accept_paused_until_);
        }
        next = Earliest(next, ExpireStreams());
        SyncUnproven();
        for (const auto& c : conns_) {
          const short ev =
              static_cast<short>((may_read ? POLLIN : 0) | (c.HasUnsent() ? POLLOUT : 0));
          if (ev) fds.push_back({c.fd(), ev, 0});
        }
      }
      timespec ts{};
      if (next) {
        auto ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(*next - Clock::now()).count();
        ns = std::max<long long>(0, ns);
        ts.tv_sec = static_cast<time_t>(ns / 1000000000);
        ts.tv_nsec = static_cast<long>(ns % 1000000000);
      }
      if (::ppoll(fds.data(), fds.size(), next ? &ts : nullptr, nullptr) <= 0) continue;
      // Connections first (each handler closes at most its own), then the
      // listeners (which only add), then the calls (which may unplug).
      bool took_report = false;
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents == 0 || fds[i].fd == listen_fd_ || fds[i].fd == tcp_.listen_fd) continue;
        ServeConnection(fds[i].fd, fds[i].revents, may_read, took_report);
      }
      for (std::size_t i = 1; i < fds.size() && plugged(); ++i) {
        if (fds[i].revents == 0) continue;
        if (fds[i].fd == listen_fd_)
          AcceptPackets();
        else if (fds[i].fd == tcp_.listen_fd)
          AcceptStreams();
      }
      if (fds[0].revents) RunCalls();
    }
    // Calls that came in with the stop still get their answer.
    std::deque<std::packaged_task<void()>> rest;
    {
      std::lock_guard<std::mutex> lock(mu_);
      accepting_ = false;
      rest.swap(calls_);
    }
    for (auto& c : rest) c();
  }

  const Shared& shared_;
  const std::string name_;
  Hello hello_;
  std::unique_ptr<Engine> engine_;  // tokens only
  int listen_fd_ = -1;              // the Unix-domain socket; -1 while unplugged
  TcpOffer tcp_;
  std::vector<Connection> conns_;
  std::size_t unproven_ = 0;                 // this worker's part of shared_.unproven
  Clock::time_point accept_paused_until_{};  // out of descriptors: no accepting till then
  std::deque<Pending> out_;
  std::deque<ExchangeRecord> exchanges_;
  std::optional<Clock::time_point> request_begin_;  // first report of the request being received
  std::size_t request_reports_ = 0;
  Clock::time_point next_read_{};  // paced: when the next output report may be taken
  Clock::time_point next_send_{};  // paced: when the next input report may leave

  int wake_fd_ = -1;
  std::thread thread_;
  std::mutex mu_;
  std::deque<std::packaged_task<void()>> calls_;  // guarded by mu_
  bool accepting_ = true;                         // guarded by mu_
  bool stopping_ = false;                         // worker thread only
  std::atomic<bool> stopped_{false};
};

Hello PoseHello(const PoseSpec& pose) {
  Hello h;
  h.open_status = pose.open_status;
  h.vendor_id = pose.vendor_id;
  h.product_id = pose.product_id;
  h.feature_report_length = pose.feature_report_length;
  return h;
}

}  // namespace

struct Server::Impl {
  Shared shared;
  StoreLock lock;  // held from before the first load until the stop
  std::mutex mu;
  std::map<std::string, std::shared_ptr<Worker>> tokens;  // guarded by mu
  std::map<std::string, std::shared_ptr<Worker>> poses;   // guarded by mu
  bool stopped = false;                                   // guarded by mu

  Impl(std::filesystem::path st, std::filesystem::path sd, const ServerOptions& o)
      : shared{std::move(st), std::move(sd), o, -1}, lock(shared.store) {
    EnsureSimDir(shared.sim_dir);
    const auto& log = shared.options.exchange_log;
    if (log == "-") {
      shared.log_fd = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
    } else if (!log.empty()) {
      shared.log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      if (shared.log_fd < 0)
        throw std::runtime_error("cannot open exchange log " + log.string() + ": " +
                                 std::strerror(errno));
    }
  }

  ~Impl() { Stop(); }

  void Stop() {
    std::map<std::string, std::shared_ptr<Worker>> t, p;
    {
      std::lock_guard<std::mutex> l(mu);
      if (stopped) return;
      stopped = true;
      t.swap(tokens);
      p.swap(poses);
    }
    for (auto& [name, w] : t) w->Stop();
    for (auto& [name, w] : p) w->Stop();
    if (shared.log_fd >= 0) ::close(shared.log_fd);
    shared.log_fd = -1;
    lock.Release();
  }

  std::shared_ptr<Worker> Token(const std::string& name) {
    std::lock_guard<std::mutex> l(mu);
    if (stopped) throw std::runtime_error("server stopped");
    auto it = tokens.find(name);
    if (it == tokens.end()) throw std::runtime_error("no token '" + name + "' served");
    return it->second;
  }
};

Server::Server(const std::filesystem::path& store, const std::filesystem::path& sim_dir,
               const ServerOptions& options)
    : impl_(std::make_unique<Impl>(std::filesystem::absolute(store),
                                   std::filesystem::absolute(sim_dir), options)) {
  for (const auto& name : ListTokens(impl_->shared.store)) Plug(name);
}

Server::~Server() = default;

void Server::Stop() { impl_->Stop(); }

void Server::Plug(const std::string& name) {
  if (!ValidTokenName(name)) throw std::runtime_error("invalid token name '" + name + "'");
  std::shared_ptr<Worker> w;
  {
    std::lock_guard<std::mutex> l(impl_->mu);
    if (impl_->stopped) throw std::runtime_error("server stopped");
    auto& slot = impl_->tokens[name];
    if (!slot) slot = std::make_shared<Worker>(impl_->shared, name, Hello{});
    w = slot;
  }
  try {
    w->Call([&] { w->Plug(); });
  } catch (...) {
    bool keep = false;
    try {
      keep = w->Call([&] { return w->has_engine(); });
    } catch (...) {
    }
    if (!keep) {
      std::lock_guard<std::mutex> l(impl_->mu);
      auto it = impl_->tokens.find(name);
      if (it != impl_->tokens.end() && it->second == w) impl_->tokens.erase(it);
    }
    throw;
  }
}

void Server::Unplug(const std::string& name) {
  auto w = impl_->Token(name);
  w->Call([&] {
    w->engine();
    w->UnplugNow();
  });
}

bool Server::IsPlugged(const std::string& name) const {
  std::shared_ptr<Worker> w;
  {
    std::lock_guard<std::mutex> l(impl_->mu);
    auto it = impl_->tokens.find(name);
    if (it == impl_->tokens.end()) return false;
    w = it->second;
  }
  return w->Call([&] { return w->plugged(); });
}

void Server::Pose(const PoseSpec& pose) {
  if (!ValidTokenName(pose.name))
    throw std::runtime_error("invalid interface name '" + pose.name + "'");
  auto exists = [&] { return impl_->poses.count(pose.name) || impl_->tokens.count(pose.name); };
  {
    std::lock_guard<std::mutex> l(impl_->mu);
    if (impl_->stopped) throw std::runtime_error("server stopped");
    if (exists()) throw std::runtime_error("interface '" + pose.name + "' exists already");
  }
  auto w = std::make_shared<Worker>(impl_->shared, pose.name, PoseHello(pose));
  w->Call([&] { w->Offer(); });
  std::lock_guard<std::mutex> l(impl_->mu);
  if (impl_->stopped || exists()) {
    w->Stop();
    throw std::runtime_error(impl_->stopped ? "server stopped"
                                            : "interface '" + pose.name + "' exists already");
  }
  impl_->poses[pose.name] = std::move(w);
}

void Server::RemovePose(const std::string& name) {
  std::shared_ptr<Worker> w;
  {
    std::lock_guard<std::mutex> l(impl_->mu);
    auto it = impl_->poses.find(name);
    if (it == impl_->poses.end()) return;
    w = std::move(it->second);
    impl_->poses.erase(it);
  }
  w->Stop();
}

void Server::InjectFault(const std::string& token, const Fault& fault) {
  if (fault.count == 0) return;
  auto w = impl_->Token(token);
  w->Call([&] { w->engine().InjectFault(fault); });
}

void Server::ClearFaults(const std::string& token) {
  auto w = impl_->Token(token);
  w->Call([&] { w->engine().ClearFaults(); });
}

std::vector<RequestRecord> Server::Requests(const std::string& token) const {
  auto w = impl_->Token(token);
  return w->Call([&] { return w->engine().Requests(); });
}

std::vector<ExchangeRecord> Server::Exchanges(const std::string& token) const {
  auto w = impl_->Token(token);
  return w->Call([&] {
    w->engine();
    return w->Exchanges();
  });
}

void Server::ClearRequests(const std::string& token) {
  auto w = impl_->Token(token);
  w->Call([&] {
    w->engine().ClearRequests();
    w->ClearExchanges();
  });
}

std::array<std::uint8_t, 8> Server::SessionKey(const std::string& token) const {
  auto w = impl_->Token(token);
  return w->Call([&] { return w->engine().session_key(); });
}

const std::filesystem::path& Server::sim_dir() const { return impl_->shared.sim_dir; }

}  // namespace kr460sim

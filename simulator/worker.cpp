#include "simulator/worker.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "simulator/store.h"

namespace kr460sim {

namespace {

using Clock = SimClock;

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

std::optional<Clock::time_point> Earliest(std::optional<Clock::time_point> a,
                                          std::optional<Clock::time_point> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

}  // namespace

Worker::Worker(const WorkerShared& shared, std::string name, const Hello& hello)
    : shared_(shared),
      name_(std::move(name)),
      hello_(hello),
      queue_(shared.options.pace == Pace::kUsbFs),
      log_(name_, shared.log_fd) {
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) throw std::runtime_error("eventfd failed");
  thread_ = std::thread([this] { Loop(); });
}

void Worker::Wake() {
  std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
}

void Worker::Stop() {
  if (stopped_.exchange(true)) return;
  Call([this] { stopping_ = true; });
  thread_.join();
  UnplugNow();
  ::close(wake_fd_);
}

void Worker::Plug() {
  if (plugged()) return;
  engine_.reset();
  log_.Clear();
  TokenState st = LoadToken(shared_.store, name_);
  RemoveStaleTemporaries(shared_.store, name_);
  auto path = shared_.store;
  auto name = name_;
  engine_ = std::make_unique<Engine>(
      std::move(st), [path](const TokenState& s) { SaveToken(path, s); },
      [path, name] { return LoadToken(path, name); });
  Offer();
}

void Worker::Offer() {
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

void Worker::UnplugNow() {
  WithdrawTcp(tcp_);
  if (listen_fd_ >= 0) {
    ::unlink(SocketPath().c_str());
    ::close(listen_fd_);
    listen_fd_ = -1;
  }
  conns_.clear();
  SyncUnproven();
  queue_.Clear();
  request_begin_.reset();
  request_reports_ = 0;
}

Engine& Worker::engine() {
  if (!engine_) throw std::runtime_error("no token '" + name_ + "' served");
  return *engine_;
}

// Brings the shared count of unproven connections in line with conns_
// after connections were closed or admitted.
void Worker::SyncUnproven() {
  const auto now = static_cast<std::size_t>(std::count_if(
      conns_.begin(), conns_.end(), [](const Connection& c) { return !c.admitted(); }));
  if (now < unproven_) shared_.unproven -= unproven_ - now;
  unproven_ = now;
}

// Closes the oldest unproven connection; false when there is none.
bool Worker::EvictOldestUnproven() {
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
int Worker::AcceptOne(int listener) {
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

void Worker::AcceptPackets() {
  SyncUnproven();
  for (int i = 0; i < kAcceptBatch; ++i) {
    int fd = AcceptOne(listen_fd_);
    if (fd < 0) return;
    Connection c = Connection::Packet(fd);
    if (c.Hello(hello_) && hello_.open_status == 0) conns_.push_back(std::move(c));
  }
}

void Worker::AcceptStreams() {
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
std::optional<Clock::time_point> Worker::ExpireStreams() {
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
void Worker::Broadcast(const Report& r, int origin) {
  std::stable_partition(conns_.begin(), conns_.end(),
                        [origin](const Connection& c) { return c.fd() != origin; });
  std::erase_if(conns_, [&](Connection& c) { return c.admitted() && !c.Send(r); });
}

// Sends what is due; returns when the next report is.
std::optional<Clock::time_point> Worker::Flush() {
  const auto now = queue_.now();
  std::optional<Clock::time_point> next;
  while (auto p = queue_.TakeDue(now, &next)) {
    if (p->unplug) {
      UnplugNow();
      return std::nullopt;
    }
    Broadcast(p->report, p->origin);
    if (p->record) log_.Add(*p->record);
  }
  return next;
}

void Worker::RunCalls() {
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
void Worker::ServeConnection(int fd, short revents, bool may_read, bool& took_report) {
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
  const auto now = queue_.now();
  took_report = true;
  queue_.TookReport(now);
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
    if (auto finished = queue_.Add(o, fd, now, record)) log_.Add(*finished);
  } catch (const std::exception&) {
    // The request is lost (no randomness, no memory); the host times out
    // and the token goes on with the next one.
    request_begin_.reset();
    request_reports_ = 0;
  }
}

void Worker::Loop() {
  std::vector<pollfd> fds;
  while (!stopping_) {
    std::optional<Clock::time_point> next = Flush();
    const bool may_read = queue_.MayRead(Clock::now());
    if (!may_read) next = Earliest(next, queue_.next_read());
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
      auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(*next - Clock::now()).count();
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

}  // namespace kr460sim

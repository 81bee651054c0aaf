#include "simulator/connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "simulator/sim_crypto.h"

namespace kr460sim {

namespace {

bool WouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }

}  // namespace

Connection Connection::Packet(int fd) {
  Connection c;
  c.fd_ = fd;
  c.admitted_ = true;
  return c;
}

Connection Connection::Stream(int fd, const Secret& expected, Clock::time_point deadline) {
  Connection c;
  c.fd_ = fd;
  c.stream_ = true;
  c.expected_ = &expected;
  c.deadline_ = deadline;
  int one = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return c;
}

Connection::Connection(Connection&& o) noexcept { *this = std::move(o); }

Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
    stream_ = o.stream_;
    admitted_ = o.admitted_;
    expected_ = o.expected_;
    deadline_ = o.deadline_;
    in_ = o.in_;
    have_ = o.have_;
    out_ = o.out_;
    out_at_ = o.out_at_;
    unsent_ = o.unsent_;
    Wipe(o.in_.data(), o.in_.size());
    Wipe(o.out_.data(), o.out_.size());
  }
  return *this;
}

Connection::~Connection() {
  if (fd_ >= 0) ::close(fd_);
  Wipe(in_.data(), in_.size());
  Wipe(out_.data(), out_.size());
}

Connection::Event Connection::Read(Report& r) {
  if (!stream_) {
    std::uint8_t buf[kReportSize + 1];
    ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0) return WouldBlock() ? Event::kNone : Event::kClose;
    if (n != static_cast<ssize_t>(kReportSize)) return Event::kClose;  // closed, or not one report
    std::copy(buf, buf + kReportSize, r.begin());
    Wipe(buf, sizeof buf);
    return Event::kReport;
  }
  // A stream: read no further than the end of the current unit, so that
  // each call hands out at most one.
  const std::size_t want = admitted_ ? kReportSize : kSecretSize;
  ssize_t n = ::recv(fd_, in_.data() + have_, want - have_, MSG_DONTWAIT);
  if (n < 0) return WouldBlock() ? Event::kNone : Event::kClose;
  if (n == 0) return Event::kClose;  // inside a report or not: the connection is over
  have_ += static_cast<std::size_t>(n);
  if (have_ < want) return Event::kNone;
  have_ = 0;
  if (!admitted_) {
    const bool match = SecretMatches(*expected_, in_.data());
    Wipe(in_.data(), kSecretSize);
    if (!match) return Event::kClose;
    admitted_ = true;
    return Event::kAdmitted;
  }
  r = in_;
  Wipe(in_.data(), in_.size());
  return Event::kReport;
}

bool Connection::Hello(const kr460sim::Hello& h) { return SendHello(fd_, h); }

bool Connection::SendUnsent() {
  while (unsent_ > 0) {
    ssize_t n = ::send(fd_, out_.data() + out_at_, unsent_, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) return WouldBlock();
    out_at_ += static_cast<std::size_t>(n);
    unsent_ -= static_cast<std::size_t>(n);
  }
  return true;
}

bool Connection::Send(const Report& r) {
  if (!SendUnsent()) return false;
  if (unsent_ > 0) return true;  // still full: this report is dropped
  ssize_t n = ::send(fd_, r.data(), r.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  if (n < 0) return WouldBlock();  // a full queue drops the report
  if (stream_ && static_cast<std::size_t>(n) < r.size()) {
    out_ = r;
    out_at_ = static_cast<std::size_t>(n);
    unsent_ = r.size() - out_at_;
  }
  return true;
}

}  // namespace kr460sim

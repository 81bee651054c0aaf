#include "simulator/connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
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

Connection Connection::Stream(int fd, const Secret& secret, Clock::time_point deadline) {
  Connection c;
  c.fd_ = fd;
  c.stream_ = true;
  c.secret_ = &secret;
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
    challenged_ = o.challenged_;
    secret_ = o.secret_;
    host_nonce_ = o.host_nonce_;
    peer_nonce_ = o.peer_nonce_;
    deadline_ = o.deadline_;
    in_ = o.in_;
    have_ = o.have_;
    out_ = o.out_;
    out_at_ = o.out_at_;
    unsent_ = o.unsent_;
    Wipe(o.in_.data(), o.in_.size());
    Wipe(o.out_.data(), o.out_.size());
    Wipe(o.host_nonce_.data(), o.host_nonce_.size());
    Wipe(o.peer_nonce_.data(), o.peer_nonce_.size());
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
  // A stream: read no further than the end of the current unit (the host's
  // nonce, its proof, a report), so that each call hands out at most one.
  const std::size_t want = admitted_ ? kReportSize : challenged_ ? kProofSize : kNonceSize;
  ssize_t n = ::recv(fd_, in_.data() + have_, want - have_, MSG_DONTWAIT);
  if (n < 0) return WouldBlock() ? Event::kNone : Event::kClose;
  if (n == 0) return Event::kClose;  // inside a report or not: the connection is over
  have_ += static_cast<std::size_t>(n);
  if (have_ < want) return Event::kNone;
  have_ = 0;
  if (!admitted_) return challenged_ ? TakeHostProof() : TakeHostNonce();
  r = in_;
  Wipe(in_.data(), in_.size());
  return Event::kReport;
}

// Answers the host's nonce with ours and our proof, in one segment.
Connection::Event Connection::TakeHostNonce() {
  std::copy(in_.begin(), in_.begin() + kNonceSize, host_nonce_.begin());
  Wipe(in_.data(), kNonceSize);
  std::uint8_t answer[kNonceSize + kProofSize];
  try {
    RandomBytes(peer_nonce_);
    const Proof proof = PeerProof(*secret_, host_nonce_, peer_nonce_);
    std::copy(peer_nonce_.begin(), peer_nonce_.end(), answer);
    std::copy(proof.begin(), proof.end(), answer + kNonceSize);
  } catch (const std::exception&) {
    return Event::kClose;  // no randomness: nothing to offer
  }
  // A new connection's send buffer is empty: all of it goes, or none.
  const ssize_t n = ::send(fd_, answer, sizeof answer, MSG_DONTWAIT | MSG_NOSIGNAL);
  Wipe(answer, sizeof answer);
  if (n != static_cast<ssize_t>(sizeof answer)) return Event::kClose;
  challenged_ = true;
  return Event::kNone;
}

// Admits the connection when its proof verifies; closes it otherwise.
Connection::Event Connection::TakeHostProof() {
  bool match = false;
  try {
    match = HostProofMatches(*secret_, host_nonce_, peer_nonce_, in_.data());
  } catch (const std::exception&) {
  }
  Wipe(in_.data(), kProofSize);
  Wipe(host_nonce_.data(), host_nonce_.size());
  Wipe(peer_nonce_.data(), peer_nonce_.size());
  if (!match) return Event::kClose;
  admitted_ = true;
  return Event::kAdmitted;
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

/*
 * An accept thread pairs each connection on the listening socket with a new one upstream and gives
 * the pair to a pump thread of its own. The pump passes messages both ways until either side ends
 * or the relay stops. The hook runs on those pump threads, not on the one that made the relay. A
 * stop flag and a pipe that the threads poll bring them down.
 */
#include "tests/issuer/relay.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace kr460::issuertest {
namespace {

// Gives -1 when bind, listen or connect fails: the constructor then throws, while the acceptor
// drops just that connection.
int SeqpacketSocket(const std::filesystem::path &path, bool listen_here) {
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("relay: socket");
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  auto *sa = reinterpret_cast<sockaddr *>(&addr);
  int rc = listen_here ? ::bind(fd, sa, sizeof addr) : ::connect(fd, sa, sizeof addr);
  if (rc == 0 && listen_here) rc = ::listen(fd, 8);
  if (rc != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

Relay::Relay(const std::filesystem::path &upstream, const std::filesystem::path &listen_path,
             std::function<void()> before_host_report)
    : upstream_(upstream), listen_path_(listen_path), hook_(std::move(before_host_report)) {
  std::filesystem::create_directories(listen_path.parent_path());
  listen_fd_ = SeqpacketSocket(listen_path, true);
  if (listen_fd_ < 0 || ::pipe(wake_) != 0) throw std::runtime_error("relay: listen");
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

Relay::~Relay() {
  // The byte written next is never read, so the pipe stays readable and wakes the acceptor and
  // every pump; a woken acceptor finds the flag already set.
  stop_ = true;
  (void)!::write(wake_[1], "x", 1);
  // The acceptor goes first: once it has ended, nothing adds to pumps_, and the loop below needs
  // no lock.
  acceptor_.join();
  for (std::thread &t : pumps_) t.join();
  ::close(listen_fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
  ::unlink(listen_path_.c_str());
}

void Relay::AcceptLoop() {
  while (!stop_) {
    pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(p, 2, -1) <= 0 || (p[1].revents & POLLIN)) continue;
    int down = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (down < 0) continue;
    int up = SeqpacketSocket(upstream_, false);
    if (up < 0) {
      ::close(down);
      continue;
    }
    std::lock_guard<std::mutex> g(pumps_mutex_);
    pumps_.emplace_back([this, down, up] { Pump(down, up); });
  }
}

// Messages are passed on one for one; either side closing ends both.
void Relay::Pump(int down, int up) {
  unsigned char msg[512];
  while (!stop_) {
    pollfd p[3] = {{down, POLLIN, 0}, {up, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(p, 3, -1) <= 0) continue;
    if (p[2].revents & POLLIN) break;
    // A hang-up or error is read too, so that recv reports it and the pump ends instead of polling
    // without rest.
    if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = ::recv(down, msg, sizeof msg, 0);
      if (n <= 0) break;
      hook_();
      if (::send(up, msg, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
    }
    if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = ::recv(up, msg, sizeof msg, 0);
      if (n <= 0) break;
      if (::send(down, msg, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
    }
  }
  ::close(down);
  ::close(up);
}

}  // namespace kr460::issuertest

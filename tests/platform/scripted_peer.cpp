/*
 * Runs the listening end of a Unix packet socket on a background thread, which accepts
 * connections, sends the scripted hello and queues the descriptors left open. The test's thread
 * takes them from that queue under the same mutex. A byte in a pipe ends the background thread,
 * and only then are the sockets closed.
 */
#include "tests/platform/scripted_peer.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace kr460::testing {

std::vector<uint8_t> Hello(uint8_t status, uint16_t vid, uint16_t pid, uint16_t feature,
                           uint16_t in, uint16_t out) {
  std::vector<uint8_t> h = {'K', 'R', 'S', 'M', 1, status};
  // Low byte first: 0x096E goes out as 6E 09. Five values after the six leading bytes make 16.
  for (uint16_t v : {vid, pid, feature, in, out}) {
    h.push_back(static_cast<uint8_t>(v & 0xFF));
    h.push_back(static_cast<uint8_t>(v >> 8));
  }
  return h;
}

ScriptedPeer::ScriptedPeer(const std::string &dir, const std::string &name,
                           std::vector<uint8_t> hello)
    : path_(dir + "/" + name + ".sock"), hello_(std::move(hello)) {
  listen_fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  // A path that exactly fills sun_path is refused too, since the copy below includes the
  // terminating NUL.
  if (listen_fd_ < 0 || path_.size() >= sizeof addr.sun_path) std::abort();
  std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
  if (bind(listen_fd_, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0 ||
      listen(listen_fd_, 16) != 0 || pipe(stop_pipe_) != 0)
    std::abort();
  thread_ = std::thread([this] { Serve(); });
}

ScriptedPeer::~ScriptedPeer() {
  Unplug();
  close(stop_pipe_[0]);
  close(stop_pipe_[1]);
}

void ScriptedPeer::Serve() {
  for (;;) {
    struct pollfd p[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (poll(p, 2, -1) < 0) continue;
    if (p[1].revents != 0) return;
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(mu_);
    all_.push_back(fd);  // counted before the host can see the hello
    if (!hello_.empty()) send(fd, hello_.data(), hello_.size(), MSG_NOSIGNAL);
    // Byte 5 is the status. The descriptor is shut down but not closed, because all_ still holds
    // it and Unplug closes it later.
    if (hello_.size() == 16 && hello_[5] != 0) {
      shutdown(fd, SHUT_RDWR);
      continue;
    }
    pending_.push_back(fd);
    cv_.notify_all();
  }
}

int ScriptedPeer::NextConnection() {
  std::unique_lock<std::mutex> lock(mu_);
  if (!cv_.wait_for(lock, std::chrono::seconds(10), [this] { return !pending_.empty(); }))
    return -1;
  const int fd = pending_.front();
  pending_.pop_front();
  return fd;
}

std::size_t ScriptedPeer::Accepted() {
  std::lock_guard<std::mutex> lock(mu_);
  return all_.size();
}

void ScriptedPeer::Unplug() {
  // False on a second call, so the destructor can follow a test's own Unplug.
  if (thread_.joinable()) {
    const char stop = 1;
    if (write(stop_pipe_[1], &stop, 1) != 1) std::abort();
    thread_.join();
  }
  if (listen_fd_ >= 0) {
    close(listen_fd_);
    listen_fd_ = -1;
    unlink(path_.c_str());
  }
  std::lock_guard<std::mutex> lock(mu_);
  // pending_ holds copies of descriptors in all_, so closing them here once is enough.
  for (int fd : all_) close(fd);
  all_.clear();
  pending_.clear();
}

}  // namespace kr460::testing

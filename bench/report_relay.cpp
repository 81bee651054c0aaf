/*
 * Forwards messages between host and simulator over Unix sockets and counts those of report length
 * in each direction. One thread polls the stop pipe, the listeners and both ends of every open
 * link, and opens a simulator connection for each host it accepts. The counters are atomic because
 * other threads read them meanwhile. The destructor wakes the thread through the pipe and joins it
 * before closing the descriptors it polls.
 */
#include "bench/report_relay.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace kr460::bench {
namespace {

constexpr ssize_t kReportLength = 65;

sockaddr_un Address(const std::string &path) {
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  // The `>=` keeps room for the terminating null, which the copy below includes.
  if (path.size() >= sizeof addr.sun_path) throw std::runtime_error("socket path too long");
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

int Listen(const std::string &path) {
  const sockaddr_un addr = Address(path);
  // A socket file left by an earlier run would make bind fail.
  unlink(path.c_str());
  // SOCK_SEQPACKET keeps message boundaries, so one recv yields one message and its length can
  // identify a report.
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0 ||
      listen(fd, 16) != 0) {
    if (fd >= 0) close(fd);
    throw std::runtime_error("cannot serve " + path);
  }
  return fd;
}

int Connect(const std::string &path) {
  const sockaddr_un addr = Address(path);
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// One relayed connection: the host's side and the simulator's side.
struct Link {
  int host;
  int sim;
};

// Moves one message from `from` to `to`; false when either side is done.
bool Pass(int from, int to, std::atomic<uint64_t> *reports) {
  uint8_t buf[256];
  const ssize_t n = recv(from, buf, sizeof buf, 0);
  if (n <= 0) return false;
  // Counted before the send, so whoever receives the report already finds it in the count.
  if (n == kReportLength) ++*reports;
  return send(to, buf, static_cast<size_t>(n), MSG_NOSIGNAL) == n;
}

}  // namespace

ReportRelay::ReportRelay(const std::string &sim_dir, const std::string &relay_dir,
                         const std::vector<std::string> &names)
    : sim_dir_(sim_dir), names_(names) {
  if (pipe(stop_pipe_) != 0) throw std::runtime_error("pipe");
  for (const std::string &name : names) {
    paths_.push_back(relay_dir + "/" + name + ".sock");
    listeners_.push_back(Listen(paths_.back()));
  }
  // Started last, since Run reads the listeners and names without a lock.
  thread_ = std::thread([this] { Run(); });
}

ReportRelay::~ReportRelay() {
  const char x = 0;
  if (write(stop_pipe_[1], &x, 1) != 1) {
    // The thread would never end; nothing sensible is left to do.
  }
  thread_.join();
  for (int fd : listeners_) close(fd);
  for (const std::string &path : paths_) unlink(path.c_str());
  close(stop_pipe_[0]);
  close(stop_pipe_[1]);
}

void ReportRelay::Run() {
  std::vector<Link> links;
  for (;;) {
    std::vector<pollfd> fds;
    fds.push_back({stop_pipe_[0], POLLIN, 0});
    for (int fd : listeners_) fds.push_back({fd, POLLIN, 0});
    for (const Link &l : links) {
      fds.push_back({l.host, POLLIN, 0});
      fds.push_back({l.sim, POLLIN, 0});
    }
    if (poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents != 0) break;
    // Slot 0 is the stop pipe, then come the listeners, then two slots per link. With 2 listeners,
    // link 1 has its host at 3 + 2 = 5 and its simulator at 6.
    const size_t first_link = 1 + listeners_.size();
    std::vector<Link> kept;
    for (size_t i = 0; i < links.size(); ++i) {
      const pollfd &h = fds[first_link + 2 * i];
      const pollfd &s = fds[first_link + 2 * i + 1];
      bool alive = true;
      // Any event counts, not just POLLIN: after a hang-up recv returns 0 or an error, and the
      // link is closed.
      if (h.revents != 0) alive = Pass(links[i].host, links[i].sim, &out_);
      if (alive && s.revents != 0) alive = Pass(links[i].sim, links[i].host, &in_);
      if (alive) {
        kept.push_back(links[i]);
      } else {
        close(links[i].host);
        close(links[i].sim);
      }
    }
    links = std::move(kept);
    // New links are added only after the old ones are handled, because fds has no slots for them
    // until the next round.
    for (size_t i = 0; i < listeners_.size(); ++i) {
      if (fds[1 + i].revents == 0) continue;
      const int host = accept4(listeners_[i], nullptr, nullptr, SOCK_CLOEXEC);
      if (host < 0) continue;
      const int sim = Connect(sim_dir_ + "/" + names_[i] + ".sock");
      if (sim < 0) {
        close(host);
        continue;
      }
      links.push_back({host, sim});
    }
  }
  for (const Link &l : links) {
    close(l.host);
    close(l.sim);
  }
}

}  // namespace kr460::bench

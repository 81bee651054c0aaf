#include "simulator/control.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace kr460sim {

std::filesystem::path ControlPath(const std::filesystem::path& sim_dir) {
  return sim_dir / "kr460-sim.ctl";
}

std::string ControlRequest(const std::filesystem::path& sim_dir, const std::string& request) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  const std::string p = ControlPath(sim_dir).string();
  if (p.size() >= sizeof a.sun_path) throw std::runtime_error("socket path too long: " + p);
  std::memcpy(a.sun_path, p.c_str(), p.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("no kr460-sim serving " + sim_dir.string());
  }
  std::string answer;
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
      static_cast<ssize_t>(request.size())) {
    char buf[512];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) answer.assign(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (answer.empty()) throw std::runtime_error("the simulator did not answer");
  return answer;
}

bool ControlPeerAllowed(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::getuid() || cred.uid == 0;
}

bool ControlReceive(int fd, std::string& request) {
  char buf[256];
  ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  if (n <= 0) return false;
  request.assign(buf, static_cast<std::size_t>(n));
  return true;
}

void ControlAnswer(int fd, const std::string& answer) {
  (void)!::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
}

}  // namespace kr460sim

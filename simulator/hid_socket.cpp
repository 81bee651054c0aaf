#include "simulator/hid_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kr460sim {

namespace {

sockaddr_un Address(const std::filesystem::path& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  const std::string s = path.string();
  if (s.size() >= sizeof a.sun_path) throw std::runtime_error("socket path too long: " + s);
  std::memcpy(a.sun_path, s.c_str(), s.size() + 1);
  return a;
}

bool Served(const sockaddr_un& a) {
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

void EnsureSimDir(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) {
    if (!std::filesystem::is_directory(dir)) throw std::runtime_error("not a directory: " + dir.string());
    return;
  }
  std::error_code ec;
  std::filesystem::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    throw std::runtime_error("cannot create " + dir.string() + ": " + std::strerror(errno));
}

int ListenSeqpacket(const std::filesystem::path& path) {
  const sockaddr_un a = Address(path);
  struct stat st {};
  if (::lstat(a.sun_path, &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) throw std::runtime_error("not a socket: " + path.string());
    if (Served(a)) throw std::runtime_error("already served by another process: " + path.string());
    ::unlink(a.sun_path);
  }
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket() failed");
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || ::chmod(a.sun_path, 0600) != 0 ||
      ::listen(fd, 16) != 0) {
    int e = errno;
    ::close(fd);
    throw std::runtime_error("cannot listen on " + path.string() + ": " + std::strerror(e));
  }
  return fd;
}

bool SendHello(int fd, const Hello& h) {
  std::uint8_t m[16] = {'K', 'R', 'S', 'M', 1, h.open_status};
  auto put = [&](std::size_t at, std::uint16_t v) {
    m[at] = static_cast<std::uint8_t>(v);
    m[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  put(6, h.vendor_id);
  put(8, h.product_id);
  put(10, h.feature_report_length);
  put(12, h.input_report_length);
  put(14, h.output_report_length);
  return ::send(fd, m, sizeof m, MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(sizeof m);
}

}  // namespace kr460sim

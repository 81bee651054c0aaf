#include "simulator/hid_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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

namespace {

// mkdir -p with mode 0700 for every directory it makes.
void MakeDirs(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) return;
  if (errno != ENOENT || dir.parent_path() == dir || dir.parent_path().empty())
    throw std::runtime_error("cannot create sim directory " + dir.string() + ": " +
                             std::strerror(errno));
  MakeDirs(dir.parent_path());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    throw std::runtime_error("cannot create sim directory " + dir.string() + ": " +
                             std::strerror(errno));
}

std::string Octal(mode_t m) {
  char b[8];
  std::snprintf(b, sizeof b, "%04o", static_cast<unsigned>(m & 07777));
  return b;
}

}  // namespace

void EnsureSimDir(const std::filesystem::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT)
      throw std::runtime_error("cannot examine sim directory " + dir.string() + ": " +
                               std::strerror(errno));
    MakeDirs(dir);
    if (::lstat(dir.c_str(), &st) != 0)
      throw std::runtime_error("cannot examine sim directory " + dir.string() + ": " +
                               std::strerror(errno));
  }
  const std::string where = "sim directory " + dir.string();
  if (S_ISLNK(st.st_mode))
    throw std::runtime_error(where + " is a symbolic link; give the directory itself");
  if (!S_ISDIR(st.st_mode)) throw std::runtime_error(where + " is not a directory");
  if (st.st_uid != ::geteuid())
    throw std::runtime_error(where + " belongs to uid " + std::to_string(st.st_uid) +
                             ", not to uid " + std::to_string(::geteuid()) + " that serves it");
  if (st.st_mode & (S_IWGRP | S_IWOTH))
    throw std::runtime_error(where + " is writable by group or others (mode " + Octal(st.st_mode) +
                             "); remove their write permission or choose another");
}

int ListenSeqpacket(const std::filesystem::path& path) {
  const sockaddr_un a = Address(path);
  struct stat st {};
  if (::lstat(a.sun_path, &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) throw std::runtime_error("not a socket: " + path.string());
    if (Served(a)) throw std::runtime_error("already served by another process: " + path.string());
  }
  // Bound, made private and listening under a name discovery does not list
  // (".NAME.new" for "NAME.sock", no longer), then renamed into place over
  // any stale socket: whoever sees the name can connect at once.
  const std::string base = path.stem().string();
  const sockaddr_un t = Address(path.parent_path() / ("." + base + ".new"));
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket() failed");
  ::unlink(t.sun_path);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&t), sizeof t) != 0 ||
      ::chmod(t.sun_path, 0600) != 0 || ::listen(fd, 16) != 0 ||
      ::rename(t.sun_path, a.sun_path) != 0) {
    int e = errno;
    ::close(fd);
    ::unlink(t.sun_path);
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

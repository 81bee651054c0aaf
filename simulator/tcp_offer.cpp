#include "simulator/tcp_offer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "simulator/sim_crypto.h"

namespace kr460sim {

namespace {

void DrawSecret(Secret& s) {
  std::size_t got = 0;
  while (got < s.size()) {
    ssize_t n = ::getrandom(s.data() + got, s.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("getrandom failed: ") + std::strerror(errno));
    }
    got += static_cast<std::size_t>(n);
  }
}

int ListenLoopback(std::uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string("socket() failed: ") + std::strerror(errno));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    int e = errno;
    ::close(fd);
    throw std::runtime_error(std::string("cannot listen on 127.0.0.1: ") + std::strerror(e));
  }
  port = ntohs(a.sin_port);
  return fd;
}

// Writes text to a new file beside path and renames it into place.
void WriteFileAtomically(const std::filesystem::path& path, std::string& text) {
  std::string tmpl = path.parent_path().string();
  tmpl.append("/.").append(path.filename().string()).append(".XXXXXX");
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) throw std::runtime_error("cannot create a file in " + path.parent_path().string());
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  const bool written = done == text.size() && ::fchmod(fd, 0600) == 0;
  ::close(fd);
  if (!written || ::rename(tmpl.c_str(), path.c_str()) != 0) {
    ::unlink(tmpl.c_str());
    throw std::runtime_error("cannot write " + path.string());
  }
}

}  // namespace

std::filesystem::path TcpFilePath(const std::filesystem::path& sim_dir, const std::string& name) {
  return sim_dir / (name + ".tcp");
}

TcpOffer OfferTcp(const std::filesystem::path& sim_dir, const std::string& name) {
  TcpOffer o;
  o.listen_fd = ListenLoopback(o.port);
  try {
    DrawSecret(o.secret);
    static const char kHex[] = "0123456789abcdef";
    std::string line = "127.0.0.1 " + std::to_string(o.port) + " ";
    for (std::uint8_t b : o.secret) {
      line += kHex[b >> 4];
      line += kHex[b & 15];
    }
    line += '\n';
    auto path = TcpFilePath(sim_dir, name);
    WriteFileAtomically(path, line);
    Wipe(line.data(), line.size());
    o.file = path;
  } catch (...) {
    ::close(o.listen_fd);
    Wipe(o.secret.data(), o.secret.size());
    throw;
  }
  return o;
}

void WithdrawTcp(TcpOffer& o) {
  if (!o.file.empty()) ::unlink(o.file.c_str());
  if (o.listen_fd >= 0) ::close(o.listen_fd);
  Wipe(o.secret.data(), o.secret.size());
  o = TcpOffer{};
}

bool SecretMatches(const Secret& expected, const std::uint8_t* received) {
  return CRYPTO_memcmp(expected.data(), received, expected.size()) == 0;
}

}  // namespace kr460sim

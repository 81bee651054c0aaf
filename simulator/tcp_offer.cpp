#include "simulator/tcp_offer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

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

namespace {

// HMAC-SHA-256 under the secret of label || first || second; the labels
// are 14 bytes each.
Proof Mac(const Secret& key, std::string_view label, const Nonce& first, const Nonce& second) {
  std::uint8_t message[14 + 2 * kNonceSize];
  if (label.size() != 14) throw std::logic_error("proof label of another length");
  std::memcpy(message, label.data(), label.size());
  std::memcpy(message + label.size(), first.data(), kNonceSize);
  std::memcpy(message + label.size() + kNonceSize, second.data(), kNonceSize);
  Proof mac{};
  unsigned int n = 0;
  const bool ok = HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), message,
                       label.size() + 2 * kNonceSize, mac.data(), &n) != nullptr &&
                  n == mac.size();
  Wipe(message, sizeof message);
  if (!ok) throw std::runtime_error("HMAC-SHA-256 failed");
  return mac;
}

constexpr std::string_view kPeerLabel = "kr460-sim peer";
constexpr std::string_view kHostLabel = "kr460-sim host";
static_assert(kPeerLabel.size() == 14 && kHostLabel.size() == 14);

}  // namespace

Proof PeerProof(const Secret& key, const Nonce& host_nonce, const Nonce& peer_nonce) {
  return Mac(key, kPeerLabel, host_nonce, peer_nonce);
}

Proof HostProof(const Secret& key, const Nonce& host_nonce, const Nonce& peer_nonce) {
  return Mac(key, kHostLabel, peer_nonce, host_nonce);
}

bool HostProofMatches(const Secret& key, const Nonce& host_nonce, const Nonce& peer_nonce,
                      const std::uint8_t* received) {
  Proof expected = HostProof(key, host_nonce, peer_nonce);
  const bool match = CRYPTO_memcmp(expected.data(), received, expected.size()) == 0;
  Wipe(expected.data(), expected.size());
  return match;
}

}  // namespace kr460sim

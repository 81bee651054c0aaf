#include "tests/windows/tcp_peer.h"

#include <ws2tcpip.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>

#include "platform/win/tcp_proof.h"
#include "tests/windows/win_support.h"

namespace kr460::testing {
namespace {

bool SendAll(SOCKET s, const std::string &bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const int n = send(s, bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Blocking receive of exactly n bytes; false when the connection ends first.
bool ReceiveAll(SOCKET s, uint8_t *buf, std::size_t n) {
  std::size_t have = 0;
  while (have < n) {
    const int r = recv(s, reinterpret_cast<char *>(buf + have), static_cast<int>(n - have), 0);
    if (r <= 0) return false;
    have += static_cast<std::size_t>(r);
  }
  return true;
}

std::string Le16(uint16_t v) {
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

}  // namespace

TcpPeer::TcpPeer(const std::string &dir, const std::string &name, PeerHello hello, Script script,
                 PeerProofMode mode)
    : hello_(hello), script_(std::move(script)), mode_(mode), file_(dir + "\\" + name + ".tcp") {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  std::random_device rd;
  for (uint8_t &b : secret_) b = static_cast<uint8_t>(rd());
  listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof addr;
  if (listener_ == INVALID_SOCKET ||
      bind(listener_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
      listen(listener_, 16) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr *>(&addr), &length) != 0)
    throw std::runtime_error("the test peer cannot listen");
  char line[80];
  int at = std::snprintf(line, sizeof line, "127.0.0.1 %u ", ntohs(addr.sin_port));
  for (uint8_t b : secret_)
    at += std::snprintf(line + at, sizeof line - static_cast<std::size_t>(at), "%02x", b);
  WriteFileWithDacl(file_, std::string(line) + "\n", "");
  thread_ = std::thread([this] { Serve(); });
}

TcpPeer::~TcpPeer() {
  Unplug();
  if (thread_.joinable()) thread_.join();
}

void TcpPeer::Push(const std::string &bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (SOCKET c : clients_) SendAll(c, bytes);
}

void TcpPeer::Unplug() {
  stop_ = true;
  std::lock_guard<std::mutex> lock(mutex_);
  if (listener_ != INVALID_SOCKET) closesocket(listener_);
  listener_ = INVALID_SOCKET;
  for (SOCKET c : clients_) {
    shutdown(c, SD_BOTH);
    closesocket(c);
  }
  clients_.clear();
  DeleteFileA(file_.c_str());
}

std::string TcpPeer::received() {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

// Called with mutex_ held.
bool TcpPeer::Prove(SOCKET c) {
  uint8_t host_nonce[16], peer_nonce[16], proof[32];
  if (!ReceiveAll(c, host_nonce, sizeof host_nonce)) return false;
  received_.append(reinterpret_cast<char *>(host_nonce), sizeof host_nonce);
  if (mode_ == PeerProofMode::kOldUnproven) return true;
  std::random_device rd;
  for (uint8_t &b : peer_nonce) b = static_cast<uint8_t>(rd());
  uint8_t key[16];
  std::memcpy(key, secret_, sizeof key);
  if (mode_ == PeerProofMode::kWrongProof) key[0] ^= 0x80;
  platform::TcpPeerProof(key, host_nonce, peer_nonce, proof);
  const std::string answer = std::string(reinterpret_cast<char *>(peer_nonce), 16) +
                             std::string(reinterpret_cast<char *>(proof), 32);
  if (!SendAll(c, answer)) return false;
  // A host that refuses the proof sends nothing more and hangs up.
  uint8_t host_proof[32];
  const bool got = ReceiveAll(c, host_proof, sizeof host_proof);
  if (got) received_.append(reinterpret_cast<char *>(host_proof), sizeof host_proof);
  platform::TcpHostProof(secret_, host_nonce, peer_nonce, proof);
  return got && std::memcmp(proof, host_proof, sizeof proof) == 0;
}

// One thread: accepts, proves, greets and answers, one connection at a time
// each turn of a select loop.
void TcpPeer::Serve() {
  while (!stop_) {
    fd_set set;
    FD_ZERO(&set);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (listener_ == INVALID_SOCKET) return;
      FD_SET(listener_, &set);
      for (SOCKET c : clients_) FD_SET(c, &set);
    }
    timeval tv{0, 20000};
    if (select(0, &set, nullptr, nullptr, &tv) <= 0) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    if (stop_) return;
    if (FD_ISSET(listener_, &set)) {
      const SOCKET c = accept(listener_, nullptr, nullptr);
      if (c != INVALID_SOCKET) {
        ++connections_;
        if (!Prove(c)) {
          ++wrong_proofs_;
          closesocket(c);  // without a word
        } else {
          std::string hello = "KRSM";
          hello += static_cast<char>(1);
          hello += static_cast<char>(hello_.status);
          hello += Le16(hello_.vendor_id) + Le16(hello_.product_id) + Le16(hello_.feature_length) +
                   Le16(hello_.input_length) + Le16(hello_.output_length);
          SendAll(c, hello);
          if (hello_.status != 0)
            closesocket(c);
          else
            clients_.push_back(c);
        }
      }
    }
    for (std::size_t i = 0; i < clients_.size();) {
      const SOCKET c = clients_[i];
      if (!FD_ISSET(c, &set)) {
        ++i;
        continue;
      }
      uint8_t request[65];
      if (!ReceiveAll(c, request, sizeof request)) {
        closesocket(c);
        clients_.erase(clients_.begin() + static_cast<long>(i));
        continue;
      }
      received_.append(reinterpret_cast<char *>(request), sizeof request);
      if (script_) {
        for (const std::string &piece : script_(request)) {
          SendAll(c, piece);
          Sleep(5);
        }
      }
      ++i;
    }
  }
}

}  // namespace kr460::testing

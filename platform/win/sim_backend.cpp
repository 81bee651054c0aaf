// The `sim` backend on Windows: simulated HID interfaces over loopback TCP
// (Windows, and Wine, have no SOCK_SEQPACKET Unix sockets). Each interface
// is a "<name>.tcp" file of the sim directory (tcp_interface.h); the stored
// path is "sim:" followed by the file's absolute path.
//
// Opening connects to 127.0.0.1:PORT (TCP_NODELAY) and runs the mutual proof
// of the file's secret (tcp_proof.h): a peer whose proof fails is left
// without another byte, and the open cannot be done. A peer that has proved
// itself, and checked the host's proof, sends the 16-byte hello:
//   0 "KRSM" | 4 version 1 | 5 open status | 6 vendor ID | 8 product ID |
//   10 feature report length | 12 input report length | 14 output report length
// (16-bit fields little-endian). A status other than 0 (1 sharing violation,
// 2 access denied) is followed by the peer closing the connection; a peer
// that got a wrong proof closes it without a word. After the hello every
// message either way is one report of the hello's length. TCP is a stream,
// so a report may arrive in pieces: the handle keeps what it has read so far.
#include <winsock2.h>
#include <ws2tcpip.h>
// winsock2.h before windows.h.
#include <windows.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "crypto/wipe.h"
#include "platform/backends.h"
#include "platform/device_lock.h"
#include "platform/settings.h"
#include "platform/sim_hello.h"
#include "platform/win/tcp_interface.h"
#include "platform/win/tcp_proof.h"
#include "platform/win/unique_handle.h"
#include "crypto/hmac_sha256.h"

namespace kr460::platform {
namespace {

constexpr std::string_view kPrefix = "sim:";
// A peer that floods its input queue cannot keep a flush busy for ever.
constexpr int kMaxFlushedReports = 4096;
// How long a flush waits for the rest of a report that has begun to arrive.
constexpr uint32_t kFlushRestMs = 1000;

using Clock = std::chrono::steady_clock;

// What an open interface's DeviceHandle points to.
struct SocketTraits {
  using Type = SOCKET;
  static Type Empty() { return INVALID_SOCKET; }
  static bool Owns(Type s) { return s != INVALID_SOCKET; }
  static void Close(Type s) { closesocket(s); }
};
using UniqueSocket = UniqueOwner<SocketTraits>;

struct SimHandle {
  UniqueSocket socket;
  uint8_t partial[kReportLength] = {};  // the start of a report not yet whole
  std::size_t partial_length = 0;
};

bool OwnsPath(const char *path) {
  return std::string_view(path).substr(0, kPrefix.size()) == kPrefix;
}

// Winsock once per process, never cleaned up: other modules may use it.
bool EnsureWinsock() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    WSADATA data;
    ok = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  });
  return ok;
}

Clock::time_point Deadline(uint32_t timeout_ms) {
  return Clock::now() + std::chrono::milliseconds(timeout_ms);
}

// Waits until the socket is readable (or writable) or the deadline passes.
// False on timeout; true also when the socket is in error (the next call
// says which).
bool WaitFor(SOCKET s, bool write, Clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    const long long us = left.count() > 0 ? left.count() : 0;
    timeval tv{static_cast<long>(us / 1000000), static_cast<long>(us % 1000000)};
    fd_set set, errors;
    FD_ZERO(&set);
    FD_ZERO(&errors);
    FD_SET(s, &set);
    FD_SET(s, &errors);
    const int r = select(0, write ? nullptr : &set, write ? &set : nullptr, &errors, &tv);
    if (r > 0) return true;
    if (r == 0) return false;
    if (WSAGetLastError() != WSAEINTR) return true;
  }
}

bool IsGone(int error) {
  return error == WSAECONNRESET || error == WSAECONNABORTED || error == WSAESHUTDOWN ||
         error == WSAENOTCONN || error == WSAENETRESET;
}

enum class Received { kSome, kNone, kClosed, kError };

// One non-blocking receive into buf[0..cap).
Received ReceiveSome(SOCKET s, uint8_t *buf, std::size_t cap, std::size_t *got) {
  const int n = recv(s, reinterpret_cast<char *>(buf), static_cast<int>(cap), 0);
  if (n > 0) {
    *got = static_cast<std::size_t>(n);
    return Received::kSome;
  }
  if (n == 0) return Received::kClosed;
  const int error = WSAGetLastError();
  if (error == WSAEWOULDBLOCK) return Received::kNone;
  return IsGone(error) ? Received::kClosed : Received::kError;
}

// Receives exactly `n` bytes by the deadline.
bool ReceiveExactly(SOCKET s, uint8_t *buf, std::size_t n, Clock::time_point deadline) {
  std::size_t have = 0;
  while (have < n) {
    std::size_t got = 0;
    const Received r = ReceiveSome(s, buf + have, n - have, &got);
    if (r == Received::kSome)
      have += got;
    else if (r != Received::kNone || !WaitFor(s, false, deadline))
      return false;
  }
  return true;
}

bool SendAll(SOCKET s, const uint8_t *buf, std::size_t n, Clock::time_point deadline, int *error) {
  std::size_t sent = 0;
  *error = 0;
  while (sent < n) {
    const int r =
        send(s, reinterpret_cast<const char *>(buf + sent), static_cast<int>(n - sent), 0);
    if (r > 0) {
      sent += static_cast<std::size_t>(r);
      continue;
    }
    const int e = WSAGetLastError();
    if (e != WSAEWOULDBLOCK) {
      *error = e;
      return false;
    }
    if (!WaitFor(s, true, deadline)) {
      *error = WSAETIMEDOUT;
      return false;
    }
  }
  return true;
}

// The proof on a connected socket: true when the peer proved that it knows
// the secret and the host's proof went out. Nothing is sent after a proof
// that fails.
bool ProveSecret(SOCKET s, const uint8_t secret[kTcpSecretSize], Clock::time_point deadline) {
  uint8_t host_nonce[kTcpNonceSize];
  uint8_t answer[kTcpNonceSize + kTcpProofSize];  // Np || the peer's proof
  uint8_t proof[kTcpProofSize];
  int send_error = 0;
  bool ok = SystemRandom(host_nonce, sizeof host_nonce) &&
            SendAll(s, host_nonce, sizeof host_nonce, deadline, &send_error) &&
            ReceiveExactly(s, answer, sizeof answer, deadline);
  if (ok) {
    TcpPeerProof(secret, host_nonce, answer, proof);
    ok = ConstantTimeEqual(proof, answer + kTcpNonceSize, kTcpProofSize);
  }
  if (ok) {
    TcpHostProof(secret, host_nonce, answer, proof);
    ok = SendAll(s, proof, sizeof proof, deadline, &send_error);
  }
  SecureWipe(proof, sizeof proof);
  SecureWipe(answer, sizeof answer);
  SecureWipe(host_nonce, sizeof host_nonce);
  return ok;
}

// Connects to the interface of a ".tcp" file, proves the secret and reads
// the hello. A file that another user could read or change is "cannot be
// opened", like a port where no peer proves the secret.
OpenResult ConnectAndGreet(const Settings &settings, const std::string &file, UniqueSocket *out,
                           SimHello *hello, bool *refused) {
  TcpInterface where;
  *refused = false;
  if (!ReadTcpInterface(file, &where, refused)) return OpenResult::kCannotOpen;
  if (!EnsureWinsock()) {
    SecureWipe(where.secret, sizeof where.secret);
    return OpenResult::kCannotOpen;
  }
  UniqueSocket held(
      WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
  const SOCKET s = held.get();
  if (!held) {
    SecureWipe(where.secret, sizeof where.secret);
    return OpenResult::kCannotOpen;
  }
  u_long nonblocking = 1;
  BOOL nodelay = TRUE;
  ioctlsocket(s, FIONBIO, &nonblocking);
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&nodelay), sizeof nodelay);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(where.port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

  const auto deadline = Deadline(settings.timeout_ms);
  bool ok = connect(s, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0 ||
            WSAGetLastError() == WSAEWOULDBLOCK;
  if (ok) {
    // A refused connection shows as an error on the socket.
    int error = 0, length = sizeof error;
    ok = WaitFor(s, true, deadline) &&
         getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error), &length) == 0 &&
         error == 0;
  }
  ok = ok && ProveSecret(s, where.secret, deadline);
  SecureWipe(where.secret, sizeof where.secret);
  uint8_t msg[kSimHelloLength];
  ok = ok && ReceiveExactly(s, msg, sizeof msg, deadline) && ParseSimHello(msg, sizeof msg, hello);
  if (!ok) return OpenResult::kCannotOpen;
  const OpenResult status = SimHelloOpenResult(*hello);
  if (status != OpenResult::kOk) return status;
  *out = std::move(held);
  return OpenResult::kOk;
}

void List(const Settings &settings, uint16_t probe_vendor_id, uint16_t probe_product_id,
          std::vector<InterfaceInfo> *out) {
  (void)probe_vendor_id;
  (void)probe_product_id;
  const std::string dir = AbsoluteSimDir(settings.sim_dir);
  if (dir.empty()) return;
  std::vector<std::string> names;
  std::string why;
  const SimDirState state = ListTcpInterfaces(dir, &names, &why);
  if (state == SimDirState::kRefused) {
    // Nothing in a folder that others may have planted files in is opened.
    InterfaceInfo refused;
    refused.path = std::string(kPrefix) + dir;
    refused.probe = OpenResult::kAccessDenied;
    refused.refused = why;
    out->push_back(std::move(refused));
    return;
  }
  const std::string base = dir.back() == '\\' ? dir : dir + "\\";
  for (const std::string &name : names) {
    InterfaceInfo info;
    info.path = std::string(kPrefix) + base + name;
    // The IDs come in the hello, so every interface is probed by connecting.
    UniqueSocket s;
    SimHello hello{};
    bool refused = false;
    info.probe = ConnectAndGreet(settings, base + name, &s, &hello, &refused);
    s.reset();
    if (refused)
      info.refused = "the simulated interface " + base + name +
                     " belongs to another user or other users may read or change it; refused";
    if (info.probe != OpenResult::kCannotOpen) {
      info.vendor_id = hello.vendor_id;
      info.product_id = hello.product_id;
      info.feature_report_length = hello.feature_length;
    }
    out->push_back(std::move(info));
  }
}

OpenResult Open(const Settings &settings, const char *path, DeviceHandle *out) {
  if (!OwnsPath(path)) return OpenResult::kCannotOpen;
  UniqueSocket s;
  SimHello hello{};
  bool refused = false;
  const OpenResult r = ConnectAndGreet(settings, path + kPrefix.size(), &s, &hello, &refused);
  if (r != OpenResult::kOk) return r;
  // This backend moves 65-byte reports only.
  auto *h = hello.input_length == kReportLength && hello.output_length == kReportLength
                ? new (std::nothrow) SimHandle
                : nullptr;
  if (h == nullptr) return OpenResult::kCannotOpen;
  h->socket = std::move(s);
  *out = DeviceHandle{&kSimBackend, -1, h};
  return OpenResult::kOk;
}

IoResult Write(DeviceHandle *device, const uint8_t report[kReportLength], uint32_t timeout_ms) {
  auto *h = static_cast<SimHandle *>(device->impl);
  int error = 0;
  if (SendAll(h->socket.get(), report, kReportLength, Deadline(timeout_ms), &error))
    return IoResult::kOk;
  if (error == WSAETIMEDOUT) return IoResult::kTimeout;
  return IsGone(error) ? IoResult::kDisconnected : IoResult::kError;
}

IoResult Read(DeviceHandle *device, uint8_t report[kReportLength], uint32_t timeout_ms) {
  auto *h = static_cast<SimHandle *>(device->impl);
  const auto deadline = Deadline(timeout_ms);
  while (h->partial_length < kReportLength) {
    std::size_t got = 0;
    const Received r = ReceiveSome(h->socket.get(), h->partial + h->partial_length,
                                   kReportLength - h->partial_length, &got);
    if (r == Received::kSome) {
      h->partial_length += got;
    } else if (r == Received::kClosed) {
      return IoResult::kDisconnected;  // also inside a report: the peer broke off
    } else if (r == Received::kError) {
      return IoResult::kError;
    } else if (!WaitFor(h->socket.get(), false, deadline)) {
      return IoResult::kTimeout;
    }
  }
  std::memcpy(report, h->partial, kReportLength);
  SecureWipe(h->partial, sizeof h->partial);
  h->partial_length = 0;
  return IoResult::kOk;
}

// Reads and drops every report queued, without waiting; a report that has
// begun to arrive is awaited (a peer sends each report at once, so the rest
// follows at once) and dropped too.
bool Flush(DeviceHandle *device) {
  auto *h = static_cast<SimHandle *>(device->impl);
  for (int i = 0; i < kMaxFlushedReports; ++i) {
    std::size_t got = 0;
    const Received r = ReceiveSome(h->socket.get(), h->partial + h->partial_length,
                                   kReportLength - h->partial_length, &got);
    if (r == Received::kClosed || r == Received::kError) return false;
    if (r == Received::kSome) {
      h->partial_length += got;
      if (h->partial_length == kReportLength) h->partial_length = 0;  // dropped
      continue;
    }
    if (h->partial_length == 0) break;  // nothing queued
    if (!WaitFor(h->socket.get(), false, Deadline(kFlushRestMs))) return false;
  }
  SecureWipe(h->partial, sizeof h->partial);
  h->partial_length = 0;
  return true;
}

void Close(DeviceHandle *device) {
  auto *h = static_cast<SimHandle *>(device->impl);
  if (h != nullptr) {
    h->socket.reset();
    SecureWipe(h->partial, sizeof h->partial);
    delete h;
  }
  *device = DeviceHandle{};
}

}  // namespace

const Backend kSimBackend = {"sim", OwnsPath,           List, Open, Write, Read, Flush,
                             Close, OpenNamedDeviceLock};

}  // namespace kr460::platform

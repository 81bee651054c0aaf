// The `sim` backend: simulated HID interfaces behind Unix-domain sockets of
// type SOCK_SEQPACKET in the sim_dir setting. Every message is one report.
//
// The peer's first message on every connection is the hello (sim_hello.h).
//
// Only a sim directory of the caller's own (sim_dir.h) is listed or
// connected to; the device lock of a socket NAME.sock is the file
// NAME.sock.lock beside it.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/backends.h"
#include "platform/device_lock.h"
#include "platform/settings.h"
#include "platform/linux/sim_dir.h"
#include "platform/sim_hello.h"
#include "platform/linux/unique_fd.h"

namespace kr460::platform {
namespace {

constexpr std::string_view kPrefix = "sim:";
// A peer that floods its input queue cannot keep a flush busy for ever.
constexpr int kMaxFlushedReports = 4096;

bool OwnsPath(const char *path) {
  return std::string_view(path).substr(0, kPrefix.size()) == kPrefix;
}

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, for poll().
int MsLeft(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left);
}

// Waits until `fd` is ready for `events` or the deadline passes. False on timeout.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    struct pollfd p = {fd, events, 0};
    const int r = poll(&p, 1, MsLeft(deadline));
    if (r > 0) return true;  // ready, or hung up / in error: the next call says which
    if (r == 0) return false;
    if (errno != EINTR) return true;
  }
}

// Receives one message. Returns its full length (it may exceed `cap`), 0 when
// the peer closed the connection, -1 with errno on failure.
ssize_t ReceiveMessage(int fd, uint8_t *buf, std::size_t cap, int flags) {
  for (;;) {
    const ssize_t n = recv(fd, buf, cap, flags | MSG_TRUNC);
    if (n >= 0 || errno != EINTR) return n;
  }
}

OpenResult ConnectAndGreet(const Settings &settings, const std::string &socket_path,
                           UniqueFd *fd_out, SimHello *hello) {
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  const std::size_t len = socket_path.size();
  if (len == 0 || len >= sizeof addr.sun_path) return OpenResult::kCannotOpen;
  std::memcpy(addr.sun_path, socket_path.c_str(), len + 1);

  UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!fd.ok()) return OpenResult::kCannotOpen;
  // A connect to a peer whose backlog is full waits at most the time limit.
  struct timeval tv = {static_cast<time_t>(settings.timeout_ms / 1000),
                       static_cast<suseconds_t>(settings.timeout_ms % 1000 * 1000)};
  setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  int rc;
  do {
    rc = connect(fd.get(), reinterpret_cast<const struct sockaddr *>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return errno == EACCES ? OpenResult::kAccessDenied : OpenResult::kCannotOpen;
  // From here on every wait goes through poll().
  fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) | O_NONBLOCK);

  const auto deadline = Clock::now() + std::chrono::milliseconds(settings.timeout_ms);
  uint8_t msg[64];
  ssize_t n = -1;
  while (WaitFor(fd.get(), POLLIN, deadline)) {
    n = ReceiveMessage(fd.get(), msg, sizeof msg, 0);
    if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) break;
  }
  if (n < 0 || !ParseSimHello(msg, static_cast<std::size_t>(n), hello))
    return OpenResult::kCannotOpen;
  const OpenResult status = SimHelloOpenResult(*hello);
  if (status != OpenResult::kOk) return status;
  *fd_out = std::move(fd);
  return OpenResult::kOk;
}

// Connects to the socket `name` of the checked directory, when it is a
// socket of the directory's owner; nothing else there is connected to.
OpenResult ConnectInDir(const Settings &settings, const SimDir &dir, const std::string &name,
                        UniqueFd *fd, SimHello *hello, std::string *why) {
  switch (CheckSimSocket(dir, name, why)) {
    case SimSocketResult::kSocket:
      break;
    case SimSocketResult::kRefused:
      return OpenResult::kAccessDenied;
    case SimSocketResult::kMissing:
    case SimSocketResult::kNotSocket:
      return OpenResult::kCannotOpen;
  }
  return ConnectAndGreet(settings, PathThroughSimDir(dir, name), fd, hello);
}

// The names of the directory's entries that end in ".sock", in byte-wise order.
std::vector<std::string> SocketNames(const SimDir &dir) {
  std::vector<std::string> names;
  // fdopendir takes its descriptor over: it gets a copy of the checked one.
  UniqueFd copy(fcntl(dir.fd.get(), F_DUPFD_CLOEXEC, 0));
  DIR *d = copy.ok() ? fdopendir(copy.get()) : nullptr;
  if (d == nullptr) return names;
  copy.release();
  while (const struct dirent *e = readdir(d)) {
    const std::string_view name = e->d_name;
    if (name.size() >= 5 && name.substr(name.size() - 5) == ".sock") names.emplace_back(name);
  }
  closedir(d);
  // std::string compares bytes as unsigned char, like memcmp.
  std::sort(names.begin(), names.end());
  return names;
}

void List(const Settings &settings, uint16_t probe_vendor_id, uint16_t probe_product_id,
          std::vector<InterfaceInfo> *out) {
  (void)probe_vendor_id;
  (void)probe_product_id;
  SimDir dir;
  std::string why;
  switch (OpenSimDir(settings.sim_dir, &dir, &why)) {
    case SimDirResult::kOpened:
      break;
    case SimDirResult::kMissing:
      return;  // no sim_dir: no simulated interface
    case SimDirResult::kRefused: {
      // Nothing in it is opened; the directory stands for its interfaces.
      InterfaceInfo refused;
      refused.path = std::string(kPrefix) + (dir.path.empty() ? settings.sim_dir : dir.path);
      refused.probe = OpenResult::kAccessDenied;
      refused.refused = why;
      out->push_back(std::move(refused));
      return;
    }
  }
  const std::string base = dir.path == "/" ? "" : dir.path;
  for (const std::string &name : SocketNames(dir)) {
    InterfaceInfo info;
    info.path = std::string(kPrefix) + base + "/" + name;
    // The IDs come in the hello, so every interface is probed by connecting.
    UniqueFd fd;
    SimHello hello{};
    info.probe = ConnectInDir(settings, dir, name, &fd, &hello, &info.refused);
    if (info.probe != OpenResult::kCannotOpen && info.refused.empty()) {
      info.vendor_id = hello.vendor_id;
      info.product_id = hello.product_id;
      info.feature_report_length = hello.feature_length;
    }
    out->push_back(std::move(info));
  }
}

// Splits "sim:/dir/name.sock" into the directory and the socket's name.
bool SplitPath(const char *path, std::string *dir, std::string *name) {
  if (!OwnsPath(path)) return false;
  const std::string socket_path(path + kPrefix.size());
  const std::size_t slash = socket_path.rfind('/');
  if (slash == std::string::npos || slash + 1 == socket_path.size()) return false;
  *dir = slash == 0 ? "/" : socket_path.substr(0, slash);
  *name = socket_path.substr(slash + 1);
  return true;
}

OpenResult Open(const Settings &settings, const char *path, DeviceHandle *out) {
  std::string dir_path, name, why;
  if (!SplitPath(path, &dir_path, &name)) return OpenResult::kCannotOpen;
  // Checked again: the directory may have changed since the scan.
  SimDir dir;
  switch (OpenSimDir(dir_path, &dir, &why)) {
    case SimDirResult::kOpened:
      break;
    case SimDirResult::kMissing:
      return OpenResult::kCannotOpen;
    case SimDirResult::kRefused:
      return OpenResult::kAccessDenied;
  }
  UniqueFd fd;
  SimHello hello{};
  const OpenResult r = ConnectInDir(settings, dir, name, &fd, &hello, &why);
  if (r != OpenResult::kOk) return r;
  // This backend moves 65-byte reports only.
  if (hello.input_length != kReportLength || hello.output_length != kReportLength)
    return OpenResult::kCannotOpen;
  *out = DeviceHandle{&kSimBackend, fd.release(), nullptr};
  return OpenResult::kOk;
}

bool OpenLock(const Settings &settings, const char *path, DeviceLock *lock, std::string *why) {
  (void)settings;
  std::string dir_path, name;
  if (!SplitPath(path, &dir_path, &name)) {
    *why = std::string("no device lock for the path ") + path;
    return false;
  }
  SimDir dir;
  switch (OpenSimDir(dir_path, &dir, why)) {
    case SimDirResult::kOpened:
      break;
    case SimDirResult::kMissing:
      *why = "the sim directory " + dir.path + " is gone";
      return false;
    case SimDirResult::kRefused:
      return false;
  }
  return OpenDeviceLockFile(dir.fd.get(), dir.path, name + ".lock", dir.owner, lock, why);
}

IoResult Write(DeviceHandle *h, const uint8_t report[kReportLength], uint32_t timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const ssize_t n = send(h->fd, report, kReportLength, MSG_NOSIGNAL);
    if (n == static_cast<ssize_t>(kReportLength)) return IoResult::kOk;
    if (n >= 0) return IoResult::kError;
    if (errno == EINTR) continue;
    if (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN || errno == ECONNREFUSED)
      return IoResult::kDisconnected;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return IoResult::kError;
    if (!WaitFor(h->fd, POLLOUT, deadline)) return IoResult::kTimeout;
  }
}

IoResult Read(DeviceHandle *h, uint8_t report[kReportLength], uint32_t timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const ssize_t n = ReceiveMessage(h->fd, report, kReportLength, 0);
    if (n == static_cast<ssize_t>(kReportLength)) return IoResult::kOk;
    if (n == 0) return IoResult::kDisconnected;
    if (n > 0) return IoResult::kError;  // a message of the wrong length
    if (errno == ECONNRESET || errno == ENOTCONN) return IoResult::kDisconnected;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return IoResult::kError;
    if (!WaitFor(h->fd, POLLIN, deadline)) return IoResult::kTimeout;
  }
}

bool Flush(DeviceHandle *h) {
  uint8_t scratch[kReportLength];
  for (int i = 0; i < kMaxFlushedReports; ++i) {
    const ssize_t n = ReceiveMessage(h->fd, scratch, sizeof scratch, MSG_DONTWAIT);
    if (n > 0) continue;       // discarded, whatever its length
    if (n == 0) return false;  // the peer is gone
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
  return true;
}

void Close(DeviceHandle *h) {
  if (h->fd >= 0) close(h->fd);
  *h = DeviceHandle{};
}

}  // namespace

const Backend kSimBackend = {"sim", OwnsPath, List, Open, Write, Read, Flush, Close, OpenLock};

}  // namespace kr460::platform

// The reports of the hidraw world's nodes (hidraw_world.h), preloaded into
// every program of the world. A node of the world is a real character
// device (1:3) on the world's /dev, so open, fstat, flock, chmod and access
// checks are the kernel's own; for a descriptor opened on such a node this
// library answers read, write, poll and ioctl the way hidraw does, talking to
// the simulated interface (sim transport) that the node stands for:
//
//   write  the report ID byte first (0: unnumbered); returns the count
//   read   one report per call, an unnumbered report without its ID byte
//   poll   POLLIN when a report is queued, always POLLOUT
//   gone   read EIO, write and ioctl ENODEV, poll POLLERR | POLLHUP
//
// The connection to the interface is made at the first read, write or poll,
// so that opening a node for its lock or a probe costs nothing. Everything
// else passes through untouched.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

constexpr int kMaxFd = 4096;
constexpr std::size_t kReport = 65;
constexpr std::size_t kHello = 16;

using OpenFn = int (*)(const char *, int, ...);
using OpenatFn = int (*)(int, const char *, int, ...);
using ReadFn = ssize_t (*)(int, void *, size_t);
using WriteFn = ssize_t (*)(int, const void *, size_t);
using PollFn = int (*)(struct pollfd *, nfds_t, int);
using IoctlFn = int (*)(int, unsigned long, ...);
using CloseFn = int (*)(int);

template <typename F>
F Real(const char *name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

ReadFn RealRead() {
  static ReadFn f = Real<ReadFn>("read");
  return f;
}
WriteFn RealWrite() {
  static WriteFn f = Real<WriteFn>("write");
  return f;
}
PollFn RealPoll() {
  static PollFn f = Real<PollFn>("poll");
  return f;
}
IoctlFn RealIoctl() {
  static IoctlFn f = Real<IoctlFn>("ioctl");
  return f;
}
CloseFn RealClose() {
  static CloseFn f = Real<CloseFn>("close");
  return f;
}

// One descriptor opened on a node of the world.
struct Node {
  std::atomic<bool> active{false};
  std::mutex mu;  // connecting
  int sock = -1;  // the interface's connection; -1 before the first use
  std::atomic<bool> gone{false};
  char dir[128] = {};     // /sys/class/hidraw/hidrawN
  char socket[108] = {};  // the interface's socket
  unsigned short vendor = 0, product = 0;
};

Node g_nodes[kMaxFd];
std::mutex g_open;

Node *Find(int fd) {
  if (fd < 0 || fd >= kMaxFd || !g_nodes[fd].active.load(std::memory_order_acquire)) return nullptr;
  return &g_nodes[fd];
}

// The whole of a small sysfs file, without its last newline; "" if missing.
bool ReadSmall(const char *path, char *buf, std::size_t cap) {
  const int fd = Real<OpenFn>("open")(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t n = RealRead()(fd, buf, cap - 1);
  RealClose()(fd);
  if (n < 0) return false;
  buf[n] = 0;
  if (n > 0 && buf[n - 1] == '\n') buf[n - 1] = 0;
  return true;
}

// The node of the world that `fd` was opened on: "hidrawN", found by the
// device and inode of the descriptor among the world's /dev/hidraw* nodes.
bool NodeName(int fd, char *name, std::size_t cap) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || st.st_rdev != makedev(1, 3)) return false;
  DIR *d = opendir("/dev");
  if (d == nullptr) return false;
  bool found = false;
  while (const struct dirent *e = readdir(d)) {
    if (std::strncmp(e->d_name, "hidraw", 6) != 0) continue;
    char path[300];
    std::snprintf(path, sizeof path, "/dev/%s", e->d_name);
    struct stat n;
    if (stat(path, &n) == 0 && n.st_dev == st.st_dev && n.st_ino == st.st_ino) {
      found = std::strlen(e->d_name) < cap;
      if (found) std::memcpy(name, e->d_name, std::strlen(e->d_name) + 1);
      break;
    }
  }
  closedir(d);
  return found;
}

// Takes a freshly opened descriptor into the world when it is one of its
// nodes. -1 with errno when the node refuses the open.
int Adopt(int fd) {
  if (fd < 0 || fd >= kMaxFd) return fd;
  char name[64];
  if (!NodeName(fd, name, sizeof name)) return fd;
  std::lock_guard<std::mutex> lock(g_open);
  Node &n = g_nodes[fd];
  std::snprintf(n.dir, sizeof n.dir, "/sys/class/hidraw/%s", name);
  char path[256], value[256];
  std::snprintf(path, sizeof path, "%s/kr460_status", n.dir);
  // What opening the interface says: its hello's status, or 3 for an
  // interface that leads nowhere (a node whose device has gone).
  int status = 3;
  if (ReadSmall(path, value, sizeof value)) status = std::atoi(value);
  std::snprintf(path, sizeof path, "%s/kr460_socket", n.dir);
  if (!ReadSmall(path, n.socket, sizeof n.socket)) status = 3;
  std::snprintf(path, sizeof path, "%s/kr460_ids", n.dir);
  unsigned vendor = 0, product = 0;
  if (ReadSmall(path, value, sizeof value)) std::sscanf(value, "%x %x", &vendor, &product);
  n.vendor = static_cast<unsigned short>(vendor);
  n.product = static_cast<unsigned short>(product);
  if (status != 0) {
    RealClose()(fd);
    errno = status == 1 ? EBUSY : status == 2 ? EACCES : ENODEV;
    return -1;
  }
  n.sock = -1;
  n.gone.store(false);
  n.active.store(true, std::memory_order_release);
  return fd;
}

// The interface's connection, made at the first use; -1 when it is gone.
int Connection(Node *n) {
  std::lock_guard<std::mutex> lock(n->mu);
  if (n->sock >= 0 || n->gone.load()) return n->gone.load() ? -1 : n->sock;
  const int s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, n->socket, sizeof addr.sun_path - 1);
  uint8_t hello[kHello + 1];
  ssize_t got = -1;
  if (s >= 0 && connect(s, reinterpret_cast<const struct sockaddr *>(&addr), sizeof addr) == 0) {
    do {
      got = recv(s, hello, sizeof hello, 0);
    } while (got < 0 && errno == EINTR);
  }
  if (got != static_cast<ssize_t>(kHello) || std::memcmp(hello, "KRSM", 4) != 0 || hello[5] != 0) {
    if (s >= 0) RealClose()(s);
    n->gone.store(true);
    return -1;
  }
  n->sock = s;
  return s;
}

void Gone(Node *n) { n->gone.store(true); }

ssize_t NodeRead(Node *n, int fd, void *buf, size_t count) {
  const int s = Connection(n);
  if (s < 0 || n->gone.load()) {
    errno = EIO;
    return -1;
  }
  const int flags = fcntl(fd, F_GETFL);
  uint8_t report[kReport];
  const ssize_t got = recv(s, report, sizeof report, (flags & O_NONBLOCK) ? MSG_DONTWAIT : 0);
  if (got == 0 || (got < 0 && (errno == ECONNRESET || errno == ENOTCONN))) {
    Gone(n);
    errno = EIO;
    return -1;
  }
  if (got < 0) return -1;  // EAGAIN, EINTR as hidraw gives them
  // An unnumbered report is handed over without its ID byte.
  const uint8_t *from = report;
  std::size_t len = static_cast<std::size_t>(got);
  if (report[0] == 0) {
    ++from;
    --len;
  }
  if (len > count) len = count;
  std::memcpy(buf, from, len);
  return static_cast<ssize_t>(len);
}

ssize_t NodeWrite(Node *n, const void *buf, size_t count) {
  const int s = Connection(n);
  if (s < 0 || n->gone.load()) {
    errno = ENODEV;
    return -1;
  }
  if (count == 0) {
    errno = EINVAL;
    return -1;
  }
  // The interface's messages carry the report ID byte just as hidraw's
  // writes do.
  ssize_t sent;
  do {
    sent = send(s, buf, count, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) {
    if (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN) Gone(n);
    errno = ENODEV;
    return -1;
  }
  return sent;
}

int NodeIoctl(Node *n, unsigned long request, void *arg) {
  if (n->gone.load()) {
    errno = ENODEV;
    return -1;
  }
  char path[256];
  if (request == HIDIOCGRDESCSIZE || request == HIDIOCGRDESC) {
    std::snprintf(path, sizeof path, "%s/device/report_descriptor", n->dir);
    uint8_t desc[HID_MAX_DESCRIPTOR_SIZE];
    const int fd = Real<OpenFn>("open")(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      errno = ENODEV;
      return -1;
    }
    const ssize_t len = RealRead()(fd, desc, sizeof desc);
    RealClose()(fd);
    if (len < 0) return -1;
    if (request == HIDIOCGRDESCSIZE) {
      *static_cast<int *>(arg) = static_cast<int>(len);
      return 0;
    }
    auto *out = static_cast<struct hidraw_report_descriptor *>(arg);
    if (out->size > static_cast<uint32_t>(len)) {
      errno = EINVAL;
      return -1;
    }
    std::memcpy(out->value, desc, out->size);
    return 0;
  }
  if (request == HIDIOCGRAWINFO) {
    auto *info = static_cast<struct hidraw_devinfo *>(arg);
    info->bustype = 3;  // BUS_USB
    info->vendor = static_cast<__s16>(n->vendor);
    info->product = static_cast<__s16>(n->product);
    return 0;
  }
  // Name (0x04) and physical path (0x05): as much of a NUL-terminated text
  // as the asked-for length holds.
  if (_IOC_TYPE(request) == 'H' && (_IOC_NR(request) == 0x04 || _IOC_NR(request) == 0x05)) {
    const char *text = _IOC_NR(request) == 0x04 ? "kr460 hidraw world" : "kr460-world/input0";
    const std::size_t len = _IOC_SIZE(request);
    if (len == 0) return 0;
    std::snprintf(static_cast<char *>(arg), len, "%s", text);
    return static_cast<int>(std::strlen(static_cast<char *>(arg)) + 1);
  }
  errno = EINVAL;
  return -1;
}

}  // namespace

// The program's own calls of these names come here.
#define KR460_SHIM extern "C" __attribute__((visibility("default")))

KR460_SHIM int open(const char *path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list ap;
    va_start(ap, flags);
    mode = static_cast<mode_t>(va_arg(ap, int));
    va_end(ap);
  }
  static OpenFn real = Real<OpenFn>("open");
  return Adopt(real(path, flags, mode));
}

KR460_SHIM int open64(const char *path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list ap;
    va_start(ap, flags);
    mode = static_cast<mode_t>(va_arg(ap, int));
    va_end(ap);
  }
  static OpenFn real = Real<OpenFn>("open64");
  return Adopt(real(path, flags, mode));
}

KR460_SHIM int openat(int dir, const char *path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list ap;
    va_start(ap, flags);
    mode = static_cast<mode_t>(va_arg(ap, int));
    va_end(ap);
  }
  static OpenatFn real = Real<OpenatFn>("openat");
  return Adopt(real(dir, path, flags, mode));
}

KR460_SHIM int openat64(int dir, const char *path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list ap;
    va_start(ap, flags);
    mode = static_cast<mode_t>(va_arg(ap, int));
    va_end(ap);
  }
  static OpenatFn real = Real<OpenatFn>("openat64");
  return Adopt(real(dir, path, flags, mode));
}

KR460_SHIM int close(int fd) {
  if (Node *n = Find(fd)) {
    std::lock_guard<std::mutex> lock(g_open);
    n->active.store(false, std::memory_order_release);
    if (n->sock >= 0) RealClose()(n->sock);
    n->sock = -1;
  }
  return RealClose()(fd);
}

KR460_SHIM ssize_t read(int fd, void *buf, size_t count) {
  if (Node *n = Find(fd)) return NodeRead(n, fd, buf, count);
  return RealRead()(fd, buf, count);
}

KR460_SHIM ssize_t write(int fd, const void *buf, size_t count) {
  if (Node *n = Find(fd)) return NodeWrite(n, buf, count);
  return RealWrite()(fd, buf, count);
}

KR460_SHIM int poll(struct pollfd *fds, nfds_t nfds, int timeout) {
  constexpr nfds_t kMaxPolled = 64;
  bool any = false;
  for (nfds_t i = 0; i < nfds && !any; ++i) any = Find(fds[i].fd) != nullptr;
  if (!any || nfds > kMaxPolled) return RealPoll()(fds, nfds, timeout);
  struct pollfd mine[kMaxPolled];
  int ready_gone = 0;
  for (nfds_t i = 0; i < nfds; ++i) {
    mine[i] = fds[i];
    if (Node *n = Find(fds[i].fd)) {
      const int s = Connection(n);
      if (s < 0 || n->gone.load()) {
        mine[i].fd = -1;  // answered below without waiting
        ++ready_gone;
      } else {
        mine[i].fd = s;
        mine[i].events = static_cast<short>(fds[i].events & (POLLIN | POLLRDNORM));
      }
    }
  }
  const int r = RealPoll()(mine, nfds, ready_gone > 0 ? 0 : timeout);
  if (r < 0) return r;  // EINTR as hidraw gives it: poll is never restarted
  int ready = 0;
  for (nfds_t i = 0; i < nfds; ++i) {
    short revents = mine[i].revents;
    if (Node *n = Find(fds[i].fd)) {
      if (mine[i].fd < 0 || (revents & (POLLHUP | POLLERR))) {
        Gone(n);
        revents = POLLERR | POLLHUP;
      } else {
        revents = static_cast<short>((revents & (POLLIN | POLLRDNORM)) |
                                     (fds[i].events & (POLLOUT | POLLWRNORM)));
      }
    }
    fds[i].revents = revents;
    if (revents != 0) ++ready;
  }
  return ready;
}

KR460_SHIM int ioctl(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  void *arg = va_arg(ap, void *);
  va_end(ap);
  if (Node *n = Find(fd)) return NodeIoctl(n, request, arg);
  return RealIoctl()(fd, request, arg);
}

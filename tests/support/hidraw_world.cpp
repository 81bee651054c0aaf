#include "tests/support/hidraw_world.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

namespace kr460::testsupport {

namespace fs = std::filesystem;

namespace {

constexpr char kInWorld[] = "KR460_HIDRAW_WORLD";
constexpr char kUnavailable[] = "KR460_HIDRAW_UNAVAILABLE";
constexpr char kTree[] = "/sys/devices/kr460-world/usb1";

std::string Errno(const std::string &what) { return what + ": " + std::strerror(errno); }

// Mounts a tmpfs over `dir` and binds its original entries back into it, so
// that the folder gains room for new entries and loses nothing.
std::string OverlayTmpfs(const char *dir) {
  char staging[] = "/tmp/kr460-hidraw-XXXXXX";
  if (mkdtemp(staging) == nullptr) return Errno("mkdtemp");
  if (mount(dir, staging, nullptr, MS_BIND | MS_REC, nullptr) != 0)
    return Errno(std::string("bind ") + dir);
  if (mount("tmpfs", dir, "tmpfs", 0, "mode=755") != 0) return Errno(std::string("tmpfs ") + dir);
  std::string why;
  DIR *d = opendir(staging);
  while (const struct dirent *e = d != nullptr ? readdir(d) : nullptr) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string from = std::string(staging) + "/" + name, to = std::string(dir) + "/" + name;
    struct stat st;
    if (lstat(from.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      char target[4096];
      const ssize_t n = readlink(from.c_str(), target, sizeof target - 1);
      if (n > 0) {
        target[n] = 0;
        if (symlink(target, to.c_str()) != 0) why = Errno("symlink " + to);
      }
      continue;
    }
    const bool made = S_ISDIR(st.st_mode) ? mkdir(to.c_str(), st.st_mode & 07777) == 0
                                          : mknod(to.c_str(), S_IFREG | 0600, 0) == 0;
    if (!made || mount(from.c_str(), to.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
      why = Errno("bind back " + to);
  }
  if (d != nullptr) closedir(d);
  umount2(staging, MNT_DETACH);
  rmdir(staging);
  return why;
}

std::string MakeNamespace() {
  if (geteuid() != 0) return "not root: the hidraw world needs its own mount namespace";
  if (unshare(CLONE_NEWNS) != 0) return Errno("unshare(CLONE_NEWNS)");
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return Errno("private mount propagation");
  for (const char *dir : {"/dev", "/sys/devices"}) {
    const std::string why = OverlayTmpfs(dir);
    if (!why.empty()) return why;
  }
  struct stat st;
  if (stat("/sys/class/hidraw", &st) != 0) return "no /sys/class/hidraw (a kernel without hidraw)";
  if (mount("tmpfs", "/sys/class/hidraw", "tmpfs", 0, "mode=755") != 0)
    return Errno("tmpfs /sys/class/hidraw");
  return "";
}

void Put(const fs::path &file, const std::string &text) {
  std::ofstream(file, std::ios::binary) << text;
}

void Link(const std::string &target, const fs::path &at) {
  std::error_code ec;
  fs::create_symlink(target, at, ec);
}

// A vendor-defined collection with one unnumbered input, output and feature
// report of the given lengths (report-ID byte included; 0: none).
std::string Descriptor(const HidrawLengths &l) {
  std::string d = {'\x06', '\x00', '\xFF', '\x09', '\x01', '\xA1', '\x01',
                   '\x15', '\x00', '\x26', '\xFF', '\x00', '\x75', '\x08'};
  const auto item = [&d](uint16_t length, char main) {
    if (length < 2) return;
    const unsigned count = length - 1u;
    d += {'\x96',
          static_cast<char>(count & 0xFF),
          static_cast<char>(count >> 8),
          '\x09',
          '\x01',
          main,
          '\x02'};
  };
  item(l.input, '\x81');
  item(l.output, '\x91');
  item(l.feature, '\xB1');
  d += '\xC0';
  return d;
}

struct Hello {
  int status = 3;  // 0..2 as the hello says; 3 leads nowhere
  uint16_t vendor = 0x096E, product = 0x0304;
  HidrawLengths lengths;
};

uint16_t Le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// What the interface says when connected to. A socket that does not accept
// yet (bound, not listening) is retried for a while.
Hello Greet(const fs::path &socket_path) {
  Hello h;
  struct stat st;
  if (stat(socket_path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return h;
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path.c_str());
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    const int s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (s < 0) return h;
    if (connect(s, reinterpret_cast<const struct sockaddr *>(&addr), sizeof addr) == 0) {
      struct pollfd p = {s, POLLIN, 0};
      uint8_t msg[16];
      ssize_t n = -1;
      if (poll(&p, 1, 5000) == 1) n = recv(s, msg, sizeof msg, MSG_DONTWAIT);
      close(s);
      if (n == 16 && std::memcmp(msg, "KRSM", 4) == 0) {
        h.status = msg[5];
        h.vendor = Le16(msg + 6);
        h.product = Le16(msg + 8);
        h.lengths = {Le16(msg + 12), Le16(msg + 14), Le16(msg + 10)};
      }
      return h;
    }
    const int err = errno;
    close(s);
    if (err != ECONNREFUSED || std::chrono::steady_clock::now() > until) return h;
    usleep(2000);
  }
}

}  // namespace

std::string MakeHidrawWorld() {
  const std::string why = MakeNamespace();
  if (!why.empty()) {
    setenv(kUnavailable, why.c_str(), 1);
    return why;
  }
  std::string preload = KR460_HIDRAW_SHIM_PATH;
  if (const char *old = getenv("LD_PRELOAD"); old != nullptr && *old != 0)
    preload += std::string(":") + old;
  setenv("LD_PRELOAD", preload.c_str(), 1);
  // libudev takes a device folder that is not on sysfs only with this.
  setenv("SYSTEMD_DEVICE_VERIFY_SYSFS", "0", 1);
  // Under AddressSanitizer the shim comes before its runtime.
  std::string asan = getenv("ASAN_OPTIONS") != nullptr ? getenv("ASAN_OPTIONS") : "";
  setenv("ASAN_OPTIONS", (asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0").c_str(),
         1);
  setenv(kInWorld, "1", 1);
  return "";
}

void EnterHidrawWorld(char **argv) {
  if (getenv(kInWorld) != nullptr || getenv(kUnavailable) != nullptr) return;
  if (!MakeHidrawWorld().empty()) return;
  execv("/proc/self/exe", argv);
  setenv(kUnavailable, Errno("re-executing in the hidraw world").c_str(), 1);
  unsetenv(kInWorld);
}

std::string HidrawWorldUnavailable() {
  if (const char *why = getenv(kUnavailable)) return why;
  if (getenv(kInWorld) == nullptr) return "the program did not enter the hidraw world";
  return "";
}

HidrawWorld::HidrawWorld(fs::path sim_dir) : sim_dir_(std::move(sim_dir)) {
  if (!HidrawWorldUnavailable().empty()) return;
  active_ = true;
  std::error_code ec;
  fs::create_directories(kTree, ec);
  inotify_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (inotify_ >= 0 && pipe2(stop_, O_CLOEXEC) == 0) {
    inotify_add_watch(inotify_, sim_dir_.c_str(),
                      IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_CLOSE_WRITE);
    watcher_ = std::thread([this] { Watch(); });
  }
  Sync();
}

HidrawWorld::~HidrawWorld() {
  if (!active_) return;
  if (watcher_.joinable()) {
    const char stop = 1;
    (void)!::write(stop_[1], &stop, 1);
    watcher_.join();
  }
  for (int fd : {inotify_, stop_[0], stop_[1]})
    if (fd >= 0) close(fd);
  std::lock_guard<std::mutex> lock(mu_);
  for (const std::string &name : present_) Remove(name, index_[name]);
  present_.clear();
}

void HidrawWorld::Watch() {
  for (;;) {
    struct pollfd p[2] = {{inotify_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    if (poll(p, 2, -1) < 0) continue;
    if (p[1].revents != 0) return;
    char events[4096];
    while (::read(inotify_, events, sizeof events) > 0) {
    }
    Sync();
  }
}

void HidrawWorld::Sync() {
  if (!active_) return;
  std::lock_guard<std::mutex> lock(mu_);
  std::set<std::string> now;
  std::error_code ec;
  for (const fs::directory_entry &e : fs::directory_iterator(sim_dir_, ec)) {
    const std::string file = e.path().filename().string();
    if (file.size() > 5 && file.compare(file.size() - 5, 5, ".sock") == 0)
      now.insert(file.substr(0, file.size() - 5));
  }
  for (auto it = present_.begin(); it != present_.end();) {
    if (now.count(*it) == 0) {
      Remove(*it, index_[*it]);
      it = present_.erase(it);
    } else {
      ++it;
    }
  }
  for (const std::string &name : now) {
    if (present_.count(name) != 0) continue;
    const auto [it, fresh] = index_.emplace(name, static_cast<int>(index_.size()));
    (void)fresh;
    Add(name, it->second);
    present_.insert(name);
  }
}

std::string HidrawWorld::Node(const std::string &name) {
  std::lock_guard<std::mutex> lock(mu_);
  const auto [it, fresh] = index_.emplace(name, static_cast<int>(index_.size()));
  (void)fresh;
  return "/dev/hidraw" + std::to_string(it->second);
}

void HidrawWorld::SetReportLengths(const std::string &name, HidrawLengths lengths) {
  std::lock_guard<std::mutex> lock(mu_);
  lengths_[name] = lengths;
}

void HidrawWorld::Add(const std::string &name, int index) {
  const fs::path socket_path = sim_dir_ / (name + ".sock");
  Hello h = Greet(socket_path);
  if (const auto l = lengths_.find(name); l != lengths_.end()) h.lengths = l->second;
  const std::string n = std::to_string(index), port = std::to_string(index + 1);
  char ids[32], hid_name[64];
  std::snprintf(ids, sizeof ids, "%04X:%04X", h.vendor, h.product);
  std::snprintf(hid_name, sizeof hid_name, "0003:%04X:%04X.%04X", h.vendor, h.product, index + 1);
  const fs::path usb = fs::path(kTree) / ("1-" + port);
  const fs::path intf = usb / ("1-" + port + ":1.0");
  const fs::path hid = intf / hid_name;
  const fs::path raw = hid / "hidraw" / ("hidraw" + n);
  std::error_code ec;
  fs::create_directories(raw, ec);

  char text[512];
  std::snprintf(text, sizeof text,
                "MAJOR=189\nMINOR=%d\nDEVNAME=bus/usb/001/%03d\nDEVTYPE=usb_device\n"
                "PRODUCT=%x/%x/100\nTYPE=0/0/0\nBUSNUM=001\nDEVNUM=%03d\n",
                index + 1, index + 2, h.vendor, h.product, index + 2);
  Put(usb / "uevent", text);
  std::snprintf(text, sizeof text, "%04x", h.vendor);
  Put(usb / "idVendor", text);
  std::snprintf(text, sizeof text, "%04x", h.product);
  Put(usb / "idProduct", text);
  Put(usb / "manufacturer", "kr460 hidraw world\n");
  Put(usb / "product", "simulated " + name + "\n");
  Put(usb / "serial", name + "\n");
  Put(usb / "bcdDevice", "0100\n");
  Link("/sys/bus/usb", usb / "subsystem");

  std::snprintf(text, sizeof text,
                "DEVTYPE=usb_interface\nPRODUCT=%x/%x/100\nTYPE=0/0/0\nINTERFACE=3/0/0\n", h.vendor,
                h.product);
  Put(intf / "uevent", text);
  Put(intf / "bInterfaceNumber", "00\n");
  Link("/sys/bus/usb", intf / "subsystem");

  std::snprintf(text, sizeof text,
                "DRIVER=hid-generic\nHID_ID=0003:%08X:%08X\nHID_NAME=kr460 hidraw world %s\n"
                "HID_PHYS=usb-kr460-world-%s/input0\nHID_UNIQ=%s\n",
                h.vendor, h.product, name.c_str(), port.c_str(), name.c_str());
  Put(hid / "uevent", text);
  Put(hid / "report_descriptor", Descriptor(h.lengths));
  Link("/sys/bus/hid", hid / "subsystem");

  Put(raw / "uevent", "MAJOR=1\nMINOR=3\nDEVNAME=hidraw" + n + "\n");
  Put(raw / "dev", "1:3\n");
  Link("/sys/class/hidraw", raw / "subsystem");
  Link("../../", raw / "device");
  // What the shim needs: the interface's socket, what opening it says, its IDs.
  Put(raw / "kr460_socket", socket_path.string());
  Put(raw / "kr460_status", std::to_string(h.status));
  Put(raw / "kr460_ids", ids);

  // Published last: the node, then the class entry that lists it.
  const std::string node = "/dev/hidraw" + n;
  unlink(node.c_str());
  mknod(node.c_str(), S_IFCHR | 0660, makedev(1, 3));
  chmod(node.c_str(), 0660);
  Link(raw.string(), fs::path("/sys/class/hidraw") / ("hidraw" + n));
}

void HidrawWorld::Remove(const std::string &name, int index) {
  (void)name;
  const std::string n = std::to_string(index);
  unlink(("/sys/class/hidraw/hidraw" + n).c_str());
  unlink(("/dev/hidraw" + n).c_str());
  std::error_code ec;
  fs::remove_all(fs::path(kTree) / ("1-" + std::to_string(index + 1)), ec);
}

}  // namespace kr460::testsupport

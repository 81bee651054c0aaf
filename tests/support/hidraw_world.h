// The hidraw world: simulated tokens as /dev/hidrawN nodes, so that the
// `hid` backend (hidapi's hidraw flavour and libudev, unmodified) reaches
// them the way it reaches a real token.
//
// The kernel here offers no uhid, CUSE or USB gadget, so the world is made
// in a private mount namespace (root only): a tmpfs over /dev, over
// /sys/devices (the original entries bound back into both) and over
// /sys/class/hidraw, holding for every interface of a sim directory a
// made-up USB device -> interface -> HID device -> hidraw node chain with
// its uevent files and a report descriptor of the interface's report
// lengths, and a character device node (1:3) as /dev/hidrawN. The kernel
// does open, fstat, flock and the access checks of that node; the reports
// go through hidraw_shim.cpp, preloaded into the test program and every
// program it starts, which answers read/write/poll/ioctl on the world's
// nodes as hidraw does and talks to the interface's socket behind.
//
// A test program enters the world first thing in main() (hidraw_main.cpp):
// it re-executes itself inside the namespace with the shim preloaded. A test
// then follows its SimWorld's sim directory with a HidrawWorld. Test code
// only; nothing of it is installed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace kr460::testsupport {

// Called first in main(): makes the namespace and re-executes the program
// in it, or notes why it cannot (then the program runs on outside it).
void EnterHidrawWorld(char **argv);

// Makes the namespace for this process and the programs it starts after
// (which get the shim preloaded); "" or why it cannot be made. This
// process itself stays without the shim.
std::string MakeHidrawWorld();

// Why this program is not in the hidraw world ("" when it is), for
// GTEST_SKIP.
std::string HidrawWorldUnavailable();

// The report lengths a node's descriptor shows (report-ID byte included).
struct HidrawLengths {
  uint16_t input = 65, output = 65, feature = 65;
};

class HidrawWorld {
 public:
  // Follows `sim_dir`: every "*.sock" in it appears as a node, and goes when
  // the socket goes (a watcher follows the simulator's own plugs and
  // unplugs; Sync() makes it so at once). Does nothing outside the world.
  explicit HidrawWorld(std::filesystem::path sim_dir);
  ~HidrawWorld();  // every node of this world removed
  HidrawWorld(const HidrawWorld &) = delete;
  HidrawWorld &operator=(const HidrawWorld &) = delete;

  void Sync();
  // "/dev/hidrawN" of the interface `name` (its socket name without
  // ".sock"); the same N every time the interface comes back.
  std::string Node(const std::string &name);
  // The lengths the descriptor of `name` shows from its next plug on,
  // instead of its hello's (an interface of the wrong kind).
  void SetReportLengths(const std::string &name, HidrawLengths lengths);

 private:
  void Add(const std::string &name, int index);
  void Remove(const std::string &name, int index);
  void Watch();

  std::filesystem::path sim_dir_;
  bool active_ = false;
  std::mutex mu_;
  std::map<std::string, int> index_;  // stable node numbers
  std::set<std::string> present_;
  std::map<std::string, HidrawLengths> lengths_;
  int inotify_ = -1, stop_[2] = {-1, -1};
  std::thread watcher_;
};

}  // namespace kr460::testsupport

// Whether this user can open a token's hidraw node, told without opening
// anything: the nodes with the token's IDs as sysfs lists them, the access
// the node's mode gives the caller, and whether the project's udev rule is
// installed where udev reads rules.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kr460::platform {

inline constexpr uint16_t kHidTokenVendorId = 0x096E;
inline constexpr uint16_t kHidTokenProductId = 0x0304;
inline constexpr const char *kUdevRuleName = "70-kr460.rules";

// Where the answers come from: the system's own folders, or a test's tree.
struct HidAccessPlaces {
  std::string sysfs_hidraw = "/sys/class/hidraw";
  std::string dev_dir = "/dev";
  // The folders udev reads rules from, in the order it lets one file of a
  // name override the next.
  std::vector<std::string> udev_rule_dirs = {"/etc/udev/rules.d", "/run/udev/rules.d",
                                             "/usr/local/lib/udev/rules.d", "/usr/lib/udev/rules.d",
                                             "/lib/udev/rules.d"};
};

struct HidTokenNode {
  std::string node;     // "/dev/hidraw3"
  bool usable = false;  // the caller may read and write it
  std::string why;      // when not: the node's owner, group and mode
};

// The hidraw nodes whose HID device has the token's vendor and product IDs,
// in the order of their names. A node is checked with faccessat, never
// opened.
std::vector<HidTokenNode> TokenHidNodes(const HidAccessPlaces &places);

// The path of the installed rule (the first folder that has a file of that
// name, or failing that a rule file naming the token's vendor and product
// IDs), or "" when udev has none.
std::string InstalledUdevRule(const HidAccessPlaces &places);

}  // namespace kr460::platform

#include "platform/linux/hid_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kr460::platform {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path &p, std::size_t limit) {
  std::ifstream in(p, std::ios::binary);
  std::string text(limit, '\0');
  in.read(text.data(), static_cast<std::streamsize>(limit));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

// HID_ID=BUS:VENDOR:PRODUCT, each in hexadecimal, from a HID device's uevent.
bool HidIds(const std::string &uevent, unsigned *vendor, unsigned *product) {
  std::istringstream lines(uevent);
  for (std::string line; std::getline(lines, line);) {
    unsigned bus = 0;
    if (line.rfind("HID_ID=", 0) == 0 &&
        std::sscanf(line.c_str() + 7, "%x:%x:%x", &bus, vendor, product) == 3)
      return true;
  }
  return false;
}

std::string Octal(mode_t mode) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
  return buf;
}

bool NamesToken(const std::string &rule) {
  std::string lower = rule;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find("096e") != std::string::npos && lower.find("0304") != std::string::npos;
}

}  // namespace

std::vector<HidTokenNode> TokenHidNodes(const HidAccessPlaces &places) {
  std::vector<HidTokenNode> out;
  std::error_code ec;
  std::vector<std::string> names;
  for (const auto &e : fs::directory_iterator(places.sysfs_hidraw, ec))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  for (const std::string &name : names) {
    unsigned vendor = 0, product = 0;
    const fs::path uevent = fs::path(places.sysfs_hidraw) / name / "device" / "uevent";
    if (!HidIds(ReadText(uevent, 4096), &vendor, &product) || vendor != kHidTokenVendorId ||
        product != kHidTokenProductId)
      continue;
    HidTokenNode n;
    n.node = places.dev_dir + "/" + name;
    n.usable = faccessat(AT_FDCWD, n.node.c_str(), R_OK | W_OK, AT_EACCESS) == 0;
    if (!n.usable) {
      struct stat st;
      if (stat(n.node.c_str(), &st) != 0)
        n.why = n.node + " is missing";
      else
        n.why = n.node + " (uid " + std::to_string(st.st_uid) + ", gid " +
                std::to_string(st.st_gid) + ", mode " + Octal(st.st_mode) +
                ") may not be read and written by uid " + std::to_string(geteuid());
    }
    out.push_back(std::move(n));
  }
  return out;
}

std::string InstalledUdevRule(const HidAccessPlaces &places) {
  std::error_code ec;
  for (const std::string &dir : places.udev_rule_dirs)
    if (fs::is_regular_file(fs::path(dir) / kUdevRuleName, ec)) return dir + "/" + kUdevRuleName;
  for (const std::string &dir : places.udev_rule_dirs) {
    std::vector<fs::path> files;
    for (const auto &e : fs::directory_iterator(dir, ec))
      if (e.path().extension() == ".rules") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const fs::path &f : files)
      if (NamesToken(ReadText(f, 64 * 1024))) return f.string();
  }
  return {};
}

}  // namespace kr460::platform

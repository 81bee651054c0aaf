#include "platform/linux/hid_sysfs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/linux/report_descriptor.h"

namespace kr460::platform {
namespace {

// The kernel's limit for a report descriptor (HID_MAX_DESCRIPTOR_SIZE).
constexpr std::size_t kMaxDescriptor = 4096;

// "hidrawN" from "/dev/hidrawN", or empty when the path is not of that form.
std::string_view NodeName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // At least one digit must follow: "/dev/hidraw12" gives "hidraw12", "/dev/hidraw" gives nothing.
  if (name.size() <= 6 || name.substr(0, 6) != "hidraw") return {};
  for (char c : name.substr(6))
    if (c < '0' || c > '9') return {};
  return name;
}

}  // namespace

ReportLengths HidrawReportLengths(const char *dev_path) {
  const std::string_view node = NodeName(dev_path);
  if (node.empty()) return {};
  const std::string sysfs = "/sys/class/hidraw/" + std::string(node) + "/device/report_descriptor";
  const int fd = open(sysfs.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  uint8_t desc[kMaxDescriptor];
  std::size_t len = 0;
  while (len < sizeof desc) {
    const ssize_t n = read(fd, desc + len, sizeof desc - len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    len += static_cast<std::size_t>(n);
  }
  close(fd);
  return DescriptorReportLengths(desc, len).value_or(ReportLengths{});
}

uint16_t HidrawFeatureReportLength(const char *dev_path) {
  return HidrawReportLengths(dev_path).feature;
}

}  // namespace kr460::platform

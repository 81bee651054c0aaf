// The hid backend on a machine without tokens. It must never touch a real
// token: the listing below probes (opens) no interface at all.
#include <gtest/gtest.h>

#include <set>

#include "platform/backends.h"
#include "platform/linux/hid_sysfs.h"
#include "platform/settings.h"

namespace kr460::platform {
namespace {

TEST(HidBackend, FindsNoTokenWhereNoneIsAttached) {
  Settings s;
  std::vector<InterfaceInfo> found;
  // Probe IDs no device has, so that nothing is opened.
  kHidBackend.list(s, 0xFFFF, 0xFFFF, &found);
  std::set<std::string> paths;
  for (const InterfaceInfo &i : found) {
    if (i.vendor_id == 0x096E && i.product_id == 0x0304)
      GTEST_SKIP() << "a KR460 token is attached; this test leaves it alone";
    EXPECT_TRUE(paths.insert(i.path).second) << "listed twice: " << i.path;
    EXPECT_EQ(i.probe, OpenResult::kOk);
  }
  EXPECT_LE(found.size(), 128u);

  DeviceHandle h;
  EXPECT_EQ(kHidBackend.open(s, "/dev/hidraw-none-such", &h), OpenResult::kCannotOpen);
  EXPECT_EQ(HidrawFeatureReportLength("/dev/hidraw-none-such"), 0);
  EXPECT_EQ(HidrawFeatureReportLength("/dev/hidraw999999"), 0);
  EXPECT_TRUE(kHidBackend.owns_path("/dev/hidraw0"));
  EXPECT_FALSE(kHidBackend.owns_path("sim:/tmp/a.sock"));
}

}  // namespace
}  // namespace kr460::platform

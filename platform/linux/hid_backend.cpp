// The `hid` backend: real tokens through hidapi's hidraw flavour.
//
// hidapi gives vendor and product IDs without opening a device, so only the
// interfaces with the token's IDs are opened for the probe. The report
// lengths are not in hidapi: they come from the report descriptor that sysfs
// shows for the hidraw node.
//
// Caught signals: hidapi's read waits in poll(), which a caught signal
// interrupts and the kernel never restarts (SA_RESTART or not); hidapi then
// returns -1 just as for a gone device, and hid_error() only has strerror's
// text. errno tells them apart: cleared before the call, it is EINTR only
// when the wait was interrupted (a gone device is poll's POLLHUP/POLLERR,
// which sets no errno, or read's EIO/ENODEV). An interrupted wait goes on
// for the time that is left; anything else is a disconnection.
#include <fcntl.h>
#include <hidapi.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "platform/backends.h"
#include "platform/device_lock.h"
#include "platform/linux/hid_sysfs.h"
#include "platform/linux/report_descriptor.h"
#include "platform/settings.h"

namespace kr460::platform {
namespace {

// The device table holds at most this many interfaces.
constexpr std::size_t kMaxInterfaces = 128;
// hidraw keeps at most 64 input reports queued; more than this means the
// device is streaming and there is nothing stale left to drop.
constexpr int kMaxFlushedReports = 1024;

// hid_init and hid_exit are process-wide: initialise once, never exit, since
// other modules of the process may still hold handles.
bool EnsureHidInit() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = hid_init() == 0; });
  return ok;
}

// hidapi keeps the error of its calls without a device (enumerate, open) in
// one process-wide string that each such call frees and replaces: those
// calls must not run at the same time. Calls on an open device keep their
// error in the device, so exchanges with different tokens run in parallel.
std::mutex &GlobalCalls() {
  static std::mutex m;
  return m;
}

bool OwnsPath(const char *path) { return std::string_view(path).substr(0, 4) != "sim:"; }

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, rounded up, for hidapi's wait.
int MsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// Opens the node the way the probe of a scan does, to learn why it fails.
OpenResult ProbeOpen(const char *path) {
  const int fd = open(path, O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd >= 0) {
    close(fd);
    return OpenResult::kOk;
  }
  switch (errno) {
    case EACCES:
    case EPERM:
      return OpenResult::kAccessDenied;
    case EBUSY:
      return OpenResult::kSharingViolation;
    default:
      return OpenResult::kCannotOpen;
  }
}

void List(const Settings &settings, uint16_t probe_vendor_id, uint16_t probe_product_id,
          std::vector<InterfaceInfo> *out) {
  (void)settings;
  if (!EnsureHidInit()) return;
  std::lock_guard<std::mutex> lock(GlobalCalls());
  struct hid_device_info *all = hid_enumerate(0, 0);
  std::set<std::string> seen;  // hidapi lists one node once per top-level usage
  for (struct hid_device_info *d = all; d != nullptr && seen.size() < kMaxInterfaces; d = d->next) {
    if (d->path == nullptr || !seen.insert(d->path).second) continue;
    InterfaceInfo info;
    info.path = d->path;
    info.vendor_id = d->vendor_id;
    info.product_id = d->product_id;
    info.feature_report_length = HidrawFeatureReportLength(d->path);
    if (d->vendor_id == probe_vendor_id && d->product_id == probe_product_id)
      info.probe = ProbeOpen(d->path);
    out->push_back(std::move(info));
  }
  hid_free_enumeration(all);
}

OpenResult Open(const Settings &settings, const char *path, DeviceHandle *out) {
  (void)settings;
  if (!EnsureHidInit()) return OpenResult::kCannotOpen;
  hid_device *dev = nullptr;
  {
    std::lock_guard<std::mutex> lock(GlobalCalls());
    dev = hid_open_path(path);
  }
  if (dev == nullptr) {
    const OpenResult why = ProbeOpen(path);
    return why == OpenResult::kOk ? OpenResult::kCannotOpen : why;
  }
  // This backend moves 65-byte reports only: an interface whose descriptor
  // says otherwise (or says nothing) is not a token's.
  const ReportLengths lengths = HidrawReportLengths(path);
  if (lengths.input != kReportLength || lengths.output != kReportLength) {
    hid_close(dev);
    return OpenResult::kCannotOpen;
  }
  *out = DeviceHandle{&kHidBackend, -1, dev};
  return OpenResult::kOk;
}

// hidraw sends the report with its leading report-ID byte (0: unnumbered).
// The write blocks until the kernel has handed the report to the device; the
// USB stack bounds that wait with its own time limit.
IoResult Write(DeviceHandle *h, const uint8_t report[kReportLength], uint32_t timeout_ms) {
  (void)timeout_ms;
  auto *dev = static_cast<hid_device *>(h->impl);
  for (;;) {
    errno = 0;
    const int n = hid_write(dev, report, kReportLength);
    if (n == static_cast<int>(kReportLength)) return IoResult::kOk;
    if (n >= 0) return IoResult::kError;
    if (errno != EINTR) return IoResult::kDisconnected;  // hidraw sends all or nothing
  }
}

// An unnumbered input report arrives as its 64 body bytes: byte 0 (the
// report ID 0) is put back in front.
IoResult Read(DeviceHandle *h, uint8_t report[kReportLength], uint32_t timeout_ms) {
  auto *dev = static_cast<hid_device *>(h->impl);
  uint8_t buf[kReportLength] = {};
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  int n;
  for (;;) {
    errno = 0;
    n = hid_read_timeout(dev, buf, sizeof buf, MsLeft(deadline));
    if (n >= 0 || errno != EINTR) break;
    if (Clock::now() >= deadline) return IoResult::kTimeout;  // interrupted at the end
  }
  if (n == 0) return IoResult::kTimeout;
  if (n < 0) return IoResult::kDisconnected;  // hidapi reports a gone device as an error
  if (n == static_cast<int>(kReportLength)) {
    std::memcpy(report, buf, kReportLength);  // a numbered report, ID included
  } else {
    report[0] = 0;
    std::memcpy(report + 1, buf, kReportLength - 1);
  }
  return IoResult::kOk;
}

bool Flush(DeviceHandle *h) {
  auto *dev = static_cast<hid_device *>(h->impl);
  uint8_t scratch[kReportLength];
  for (int i = 0; i < kMaxFlushedReports; ++i) {
    errno = 0;
    const int n = hid_read_timeout(dev, scratch, sizeof scratch, 0);
    if (n == 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
  return true;
}

void Close(DeviceHandle *h) {
  if (h->impl != nullptr) hid_close(static_cast<hid_device *>(h->impl));
  *h = DeviceHandle{};
}

// The lock is the hidraw node itself: only those who may open the token can
// take it, so no other user can stall its exchanges.
bool OpenLock(const Settings &settings, const char *path, DeviceLock *lock, std::string *why) {
  (void)settings;
  return OpenDeviceNodeLock(path, lock, why);
}

}  // namespace

const Backend kHidBackend = {"hid", OwnsPath, List, Open, Write, Read, Flush, Close, OpenLock};

}  // namespace kr460::platform

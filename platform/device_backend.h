// The small interface every device backend implements (real tokens through
// hidapi, simulated ones over sockets, fakes in tests and fuzzers).
//
// A backend lists HID interfaces, opens one by path and moves whole 65-byte
// reports. Paths carry their backend: hidapi paths as hidapi gives them,
// simulated ones as "sim:<absolute socket path>".
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kr460::platform {

struct Settings;
struct DeviceLock;

inline constexpr std::size_t kReportLength = 65;

enum class OpenResult { kOk, kSharingViolation, kAccessDenied, kCannotOpen };
enum class IoResult { kOk, kTimeout, kDisconnected, kError };

// One HID interface as a listing sees it.
struct InterfaceInfo {
  std::string path;  // with the backend's prefix where it has one
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  uint16_t feature_report_length = 0;  // bytes including the report-ID byte; 0 unknown
  // Outcome of probing the interface by opening it. Interfaces whose IDs do
  // not match the probe filter are not opened and report kOk.
  OpenResult probe = OpenResult::kOk;
  // Why the interface was refused without being opened (probe kAccessDenied),
  // in words for the user; "" otherwise. A backend that refuses a whole
  // directory of interfaces lists the directory as one such entry.
  std::string refused;
};

struct Backend;

// An open interface. A plain value so that it can live in the device table;
// each backend keeps what it needs in `fd` and `impl`.
struct DeviceHandle {
  const Backend *backend = nullptr;
  int fd = -1;
  void *impl = nullptr;
};

struct Backend {
  const char *name;  // "hid", "sim", ...
  // True when `path` belongs to this backend.
  bool (*owns_path)(const char *path);
  // Appends the interfaces in the system's order. Interfaces with the given
  // vendor and product ID are probed by opening them (and closed again).
  void (*list)(const Settings &settings, uint16_t probe_vendor_id, uint16_t probe_product_id,
               std::vector<InterfaceInfo> *out);
  OpenResult (*open)(const Settings &settings, const char *path, DeviceHandle *out);
  // Writes one output report (byte 0 is the report ID).
  IoResult (*write)(DeviceHandle *h, const uint8_t report[kReportLength], uint32_t timeout_ms);
  // Reads one input report, byte 0 being the report ID (0 for unnumbered
  // reports), waiting at most timeout_ms.
  IoResult (*read)(DeviceHandle *h, uint8_t report[kReportLength], uint32_t timeout_ms);
  // Discards every input report already queued, without waiting.
  bool (*flush)(DeviceHandle *h);
  void (*close)(DeviceHandle *h);
  // Opens the device lock of the interface at `path` (device_lock.h). False,
  // with the reason naming the lock in *why, when it cannot be had; the
  // token is then not driven at all.
  bool (*open_lock)(const Settings &settings, const char *path, DeviceLock *lock, std::string *why);
};

// The backends named by the `backends` setting, in its order.
std::vector<const Backend *> ActiveBackends(const Settings &settings);
// The backend that owns `path`, or nullptr.
const Backend *BackendForPath(const Settings &settings, const char *path);

// Tests and fuzzers put their own backends in place of the real ones; an empty
// list restores the real ones. Not thread-safe; call before any scan.
void OverrideBackendsForTesting(std::vector<const Backend *> backends);

}  // namespace kr460::platform

// The library's device table: 128 entries and the count of the last scan,
// plus the settings that scan loaded (backends, time limit, family key).
#pragma once
#include <cstdint>
#include <memory>

#include "kr460/kr460.h"
#include "platform/device_backend.h"
#include "platform/device_lock.h"
#include "platform/settings.h"

namespace kr460::tokenlib {

inline constexpr uint32_t kDeviceTableSize = KR_DEVICE_TABLE_SIZE;
inline constexpr std::size_t kDevicePathSize = KR_DEVICE_PATH_MAX + 1;

struct DeviceEntry {
  uint8_t open = 0;         // 1 while the token is open
  bool has_device = false;  // `device` holds an open handle
  platform::DeviceHandle device{};
  platform::DeviceLock lock;  // closed when none
  char path[kDevicePathSize] = {};
  uint8_t session_key[8] = {};  // kept across close, wiped on rewrite
  // The settings the device was opened with (time limit, family key,
  // developer PIN file); null while the entry has no device.
  std::shared_ptr<const platform::Settings> settings;
};

struct DeviceTable {
  DeviceEntry entries[kDeviceTableSize];
  uint32_t count = 0;
};

DeviceTable &Table();

// The settings of the last scan that could load them; null before such a
// scan. A snapshot that nothing changes once it is published: the next scan
// publishes a new one, and an entry opened earlier keeps the one it had.
std::shared_ptr<const platform::Settings> ScanSettings();
void PublishScanSettings(platform::Settings settings);

// Releases an entry's device handle, lock and settings; the open flag is
// cleared.
void ReleaseEntry(DeviceEntry *entry);

// Rewrites an entry for a newly found interface: handles released, session
// key wiped, path copied in (the caller checked that it fits).
void ResetEntry(DeviceEntry *entry, const char *path);

}  // namespace kr460::tokenlib

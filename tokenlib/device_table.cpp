/*
 * Keeps the device table and the last scan's settings in function-local statics, each built on
 * first use. Publishing replaces only the shared pointer, so entries holding the previous snapshot
 * are unaffected. ResetEntry builds on ReleaseEntry, which can also run on an entry without a
 * device.
 */
#include "tokenlib/device_table.h"

#include <cstring>

#include "crypto/wipe.h"

namespace kr460::tokenlib {

DeviceTable &Table() {
  static DeviceTable table;
  return table;
}

namespace {

std::shared_ptr<const platform::Settings> &Published() {
  static std::shared_ptr<const platform::Settings> settings;
  return settings;
}

}  // namespace

std::shared_ptr<const platform::Settings> ScanSettings() { return Published(); }

void PublishScanSettings(platform::Settings settings) {
  Published() = std::make_shared<const platform::Settings>(std::move(settings));
}

void ReleaseEntry(DeviceEntry *entry) {
  entry->open = 0;
  if (entry->has_device) {
    // The backend closes through the handle, so this must precede clearing it.
    if (entry->device.backend != nullptr) entry->device.backend->close(&entry->device);
    entry->device = platform::DeviceHandle{};
    entry->has_device = false;
  }
  platform::CloseDeviceLock(&entry->lock);
  entry->settings.reset();
}

void ResetEntry(DeviceEntry *entry, const char *path) {
  ReleaseEntry(entry);
  SecureWipe(entry->session_key, sizeof entry->session_key);
  std::memset(entry->path, 0, sizeof entry->path);
  std::memcpy(entry->path, path, std::strlen(path));
}

}  // namespace kr460::tokenlib

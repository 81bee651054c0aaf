// The device lock: one cross-process lock per token, named after its device
// path alone, so that every process and every module that drives the token
// serialises its exchanges on it.
//
// flock() on a lock file excludes other open file descriptions only, so an
// in-process mutex is held around it: threads of one process share the
// device entry's lock.
#pragma once
#ifdef _WIN32
#include "platform/win/device_lock.h"  // a named mutex
#else
#include <mutex>
#include <string>

namespace kr460::platform {

struct DeviceLock {
  int fd = -1;
  std::mutex threads;
};

// Opens (creating when needed) the lock file for `device_path`. False when it
// cannot be created; the lock then stays unusable.
bool OpenDeviceLock(DeviceLock *lock, const char *device_path);
// Waits without a time limit. A holder that died has released it.
void AcquireDeviceLock(DeviceLock *lock);
void ReleaseDeviceLock(DeviceLock *lock);
void CloseDeviceLock(DeviceLock *lock);

// The lock file of `device_path`: its name alone, and with the directory
// (/run/lock when writable, else $XDG_RUNTIME_DIR, else /tmp).
std::string DeviceLockFileName(const char *device_path);
std::string DeviceLockFilePath(const char *device_path);

}  // namespace kr460::platform
#endif

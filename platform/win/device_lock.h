// The device lock on Windows: a named mutex per token, system-wide within
// the name's scope, named after the device path alone (DeviceLockName), so
// that every process and every module that drives the token serialises its
// exchanges on it. A mutex belongs to the thread that holds it, so threads
// of one process exclude each other as well.
//
// The mutex is made with a DACL that admits only the caller's account,
// SYSTEM and Administrators, so that all of one user's processes (both
// controls, kr460.exe, scripts) share it and nobody else can hold it; one
// that another account made under the name first is refused.
#pragma once
#include <cstdint>
#include <string>

namespace kr460::platform {

struct Settings;

struct DeviceLock {
  void *mutex = nullptr;  // the mutex handle; nullptr when none
};

// Creates (or opens, when another process or module of the caller's has
// created it) the mutex of `device_path`, not owned. False, with the reason
// in *why (when given), when it cannot be created or another account owns
// it; the lock then stays unusable.
bool OpenDeviceLock(DeviceLock *lock, const char *device_path, std::string *why = nullptr);
// The backends' open_lock (device_backend.h): the mutex of `path`, whatever
// the backend. *why names the mutex when it cannot be created.
bool OpenNamedDeviceLock(const Settings &settings, const char *path, DeviceLock *lock,
                         std::string *why);
// Waits at most timeout_ms (the timeout_ms setting); false when the time
// ran out. A mutex abandoned by a holder that died counts as acquired.
bool AcquireDeviceLock(DeviceLock *lock, uint32_t timeout_ms);
void ReleaseDeviceLock(DeviceLock *lock);
// Closes the handle; nothing when there is none.
void CloseDeviceLock(DeviceLock *lock);

// The security descriptor new mutexes get, as SDDL: the caller's account,
// SYSTEM and Administrators with full access, nobody else.
std::wstring DeviceLockSddl();

// The mutex name of `device_path`: a prefix chosen by the Windows version
// ("Global\" on major version 5 and on 4 other than 4.10 and 4.90, none on
// those two, "Local\" on every later version), then the first 255
// characters of the path with each backslash replaced by the letter R.
std::string DeviceLockName(const char *device_path);
// The same rule for a given version, for the tests of the rule.
std::string DeviceLockName(const char *device_path, unsigned long major, unsigned long minor);

}  // namespace kr460::platform

#include "platform/device_lock.h"

#include <windows.h>

#include <cstring>

#include "platform/win/wide_text.h"

namespace kr460::platform {
namespace {

constexpr std::size_t kNamedPathMax = 255;

// The running version as GetVersionExA reports it (a program without a
// compatibility manifest sees 6.2 on every later Windows: "Local\" either way).
void WindowsVersion(unsigned long *major, unsigned long *minor) {
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof info;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  const BOOL ok = GetVersionExA(&info);
#pragma GCC diagnostic pop
  *major = ok ? info.dwMajorVersion : 6;
  *minor = ok ? info.dwMinorVersion : 2;
}

}  // namespace

std::string DeviceLockName(const char *device_path, unsigned long major, unsigned long minor) {
  const char *prefix = "Local\\";
  if (major == 4 && (minor == 10 || minor == 90))
    prefix = "";
  else if (major == 4 || major == 5)
    prefix = "Global\\";
  std::string path(device_path, strnlen(device_path, kNamedPathMax));
  for (char &c : path)
    if (c == '\\') c = 'R';
  return prefix + path;
}

std::string DeviceLockName(const char *device_path) {
  unsigned long major = 0, minor = 0;
  WindowsVersion(&major, &minor);
  return DeviceLockName(device_path, major, minor);
}

bool OpenDeviceLock(DeviceLock *lock, const char *device_path) {
  const std::string name = DeviceLockName(device_path);
  // Not initially owned, default security; a second creation of the same
  // name, here or in another process, gives a handle to the same mutex.
  HANDLE mutex = CreateMutexA(nullptr, FALSE, name.c_str());
  if (mutex == nullptr) return false;
  lock->mutex = mutex;
  return true;
}

bool OpenNamedDeviceLock(const Settings &settings, const char *path, DeviceLock *lock,
                         std::string *why) {
  (void)settings;
  if (OpenDeviceLock(lock, path)) return true;
  *why = "the device lock " + DeviceLockName(path) +
         " cannot be created: " + SystemErrorText(GetLastError());
  return false;
}

void AcquireDeviceLock(DeviceLock *lock) {
  if (lock->mutex == nullptr) return;
  // WAIT_OBJECT_0 or WAIT_ABANDONED: either way this thread holds it now.
  WaitForSingleObject(static_cast<HANDLE>(lock->mutex), INFINITE);
}

void ReleaseDeviceLock(DeviceLock *lock) {
  if (lock->mutex != nullptr) ReleaseMutex(static_cast<HANDLE>(lock->mutex));
}

void CloseDeviceLock(DeviceLock *lock) {
  if (lock->mutex != nullptr) CloseHandle(static_cast<HANDLE>(lock->mutex));
  lock->mutex = nullptr;
}

}  // namespace kr460::platform

#include "platform/device_lock.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <cstring>
#include <vector>

#include "platform/win/file_security.h"
#include "platform/win/unique_handle.h"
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

// A mutex someone else made under the name: its owner must be the caller,
// SYSTEM or Administrators (IsTrustedOwner), or another account could hold
// the token.
bool OwnedByTrusted(HANDLE mutex) {
  PSID owner = nullptr;
  UniqueLocal<void> sd;
  if (GetSecurityInfo(mutex, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                      nullptr, sd.put()) != ERROR_SUCCESS)
    return false;
  return owner != nullptr && IsTrustedOwner(owner);
}

}  // namespace

std::wstring DeviceLockSddl() {
  const std::wstring caller = CallerSidText();
  if (caller.empty()) return {};
  return L"D:P(A;;GA;;;" + caller + L")(A;;GA;;;SY)(A;;GA;;;BA)";
}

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

bool OpenDeviceLock(DeviceLock *lock, const char *device_path, std::string *why) {
  const std::string name = DeviceLockName(device_path);
  UniqueLocal<void> sd;
  const std::wstring sddl = DeviceLockSddl();
  if (sddl.empty() || !ConvertStringSecurityDescriptorToSecurityDescriptorW(
                          sddl.c_str(), SDDL_REVISION_1, sd.put(), nullptr)) {
    if (why)
      *why = "no security descriptor for the device lock: " + SystemErrorText(GetLastError());
    return false;
  }
  // Not initially owned. A second creation of the same name, here or in
  // another process of the caller's, gives a handle to the same mutex (the
  // security applies only to the one that makes it).
  SECURITY_ATTRIBUTES sa{sizeof sa, sd.get(), FALSE};
  UniqueHandle mutex(CreateMutexA(&sa, FALSE, name.c_str()));
  const DWORD error = GetLastError();
  if (!mutex) {
    if (why) *why = "the device lock " + name + " cannot be created: " + SystemErrorText(error);
    return false;
  }
  if (error == ERROR_ALREADY_EXISTS && !OwnedByTrusted(mutex.get())) {
    if (why) *why = "the device lock " + name + " was made by another account; refused";
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  lock->mutex = mutex.release();
  return true;
}

bool OpenNamedDeviceLock(const Settings &settings, const char *path, DeviceLock *lock,
                         std::string *why) {
  (void)settings;
  return OpenDeviceLock(lock, path, why);
}

bool AcquireDeviceLock(DeviceLock *lock, uint32_t timeout_ms) {
  if (lock->mutex == nullptr) return true;
  // WAIT_OBJECT_0 or WAIT_ABANDONED: either way this thread holds it now.
  const DWORD rc = WaitForSingleObject(static_cast<HANDLE>(lock->mutex), timeout_ms);
  return rc == WAIT_OBJECT_0 || rc == WAIT_ABANDONED;
}

void ReleaseDeviceLock(DeviceLock *lock) {
  if (lock->mutex != nullptr) ReleaseMutex(static_cast<HANDLE>(lock->mutex));
}

void CloseDeviceLock(DeviceLock *lock) {
  if (lock->mutex != nullptr) CloseHandle(static_cast<HANDLE>(lock->mutex));
  lock->mutex = nullptr;
}

}  // namespace kr460::platform

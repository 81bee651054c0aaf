// The device lock: one cross-process lock per token, held around each single
// exchange, that only those who may use the token can take.
//
// Each backend says where its lock lives (Backend::open_lock): a real token
// locks its device node itself, so whoever can take the lock can drive the
// token anyway; a simulated one locks a file beside its socket in the
// owner-only sim directory.
//
// flock() excludes other open file descriptions only, so an in-process
// mutex is held around it: threads of one process share the device entry's
// lock.
#pragma once
#ifdef _WIN32
#include "platform/win/device_lock.h"  // a named mutex
#else
#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <string>

namespace kr460::platform {

struct DeviceLock {
  int fd = -1;
  std::mutex threads;
};

// Locks through a descriptor of its own on the device node `node` (opened
// for reading and writing, like the device itself). False with the reason
// in *why when the node cannot be opened or is not a device node.
bool OpenDeviceNodeLock(const char *node, DeviceLock *lock, std::string *why);

// Locks through the file `name` in the directory open at `dir_fd` (`dir` is
// its path, for messages), created 0600 when missing. Refused, with the
// reason naming the file, when it is not a regular file (a symbolic link or
// a FIFO planted there), belongs to a user other than `owner` or the caller,
// or is open to group or others.
bool OpenDeviceLockFile(int dir_fd, const std::string &dir, const std::string &name, uid_t owner,
                        DeviceLock *lock, std::string *why);

// Waits without a time limit here (timeout_ms bounds the wait on Windows);
// always true. A holder that died has released it.
bool AcquireDeviceLock(DeviceLock *lock, uint32_t timeout_ms);
void ReleaseDeviceLock(DeviceLock *lock);
void CloseDeviceLock(DeviceLock *lock);

}  // namespace kr460::platform
#endif

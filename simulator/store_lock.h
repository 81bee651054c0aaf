// One server per store: a server holds an exclusive lock on "<store>/.lock"
// (created with mode 0600, never removed) for as long as it runs, so that two
// servers never overwrite each other's saves. The lock is an flock on an open
// file: the kernel drops it when the holder exits, however it ends. A forked
// child does not keep its parent's hold (it has no server thread); a server
// the child starts itself takes the lock as any other would.
#pragma once

#include <filesystem>

namespace kr460sim {

class StoreLock {
 public:
  // Creates the store if it is missing and takes the lock without waiting;
  // throws std::runtime_error "store DIR is being served by another
  // simulator" when another holder has it.
  explicit StoreLock(const std::filesystem::path& store);
  ~StoreLock() { Release(); }
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;

  void Release();

 private:
  int fd_ = -1;
};

}  // namespace kr460sim

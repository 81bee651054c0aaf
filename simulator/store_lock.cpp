#include "simulator/store_lock.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace kr460sim {

namespace {

// The descriptors of the locks this process holds. A forked child gets copies
// of them, and a copy would keep the lock after the parent's server stops; the
// child has no server thread, so it drops its copies right after the fork.
struct Held {
  std::mutex mu;
  std::vector<int> fds;
};

Held& Registry() {
  static Held* held = [] {
    auto* h = new Held;  // never destroyed: fork handlers may run at any time
    ::pthread_atfork([] { Registry().mu.lock(); }, [] { Registry().mu.unlock(); },
                     [] {
                       Held& r = Registry();
                       for (int fd : r.fds) ::close(fd);
                       r.fds.clear();
                       r.mu.unlock();
                     });
    return h;
  }();
  return *held;
}

}  // namespace

StoreLock::StoreLock(const std::filesystem::path& store) {
  std::error_code ec;
  std::filesystem::create_directories(store, ec);
  if (ec) throw std::runtime_error("cannot create store " + store.string() + ": " + ec.message());
  const auto path = store / ".lock";
  Held& held = Registry();
  std::lock_guard<std::mutex> guard(held.mu);  // no fork between open and registration
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    throw std::runtime_error("store: cannot open " + path.string() + ": " + std::strerror(errno));
  int rc;
  do rc = ::flock(fd, LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK)
      throw std::runtime_error("store " + store.string() + " is being served by another simulator");
    throw std::runtime_error("store: cannot lock " + path.string() + ": " + std::strerror(err));
  }
  held.fds.push_back(fd);
  fd_ = fd;
}

void StoreLock::Release() {
  if (fd_ < 0) return;
  Held& held = Registry();
  std::lock_guard<std::mutex> guard(held.mu);
  // In a forked child the copy is closed already (and the number may be
  // another file's by now).
  auto it = std::find(held.fds.begin(), held.fds.end(), fd_);
  if (it != held.fds.end()) {
    held.fds.erase(it);
    ::close(fd_);  // drops the lock
  }
  fd_ = -1;
}

}  // namespace kr460sim

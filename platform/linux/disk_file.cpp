/*
 * Fills a caller's buffer from the start of a file with one read, repeated only when a signal
 * interrupts it; -1 means failure.
 */
#include "platform/disk_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kr460::platform {

int64_t ReadDiskFile(const char *path, uint8_t *buffer, std::size_t capacity) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ssize_t n;
  do {
    n = ::read(fd, buffer, capacity);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  return n < 0 ? -1 : static_cast<int64_t>(n);
}

}  // namespace kr460::platform

// The raw read of a disk file: the C run-time's open, one read, close, in
// binary mode (no newline translation). Paths are UTF-8.
#include "platform/disk_file.h"

#include <fcntl.h>
#include <io.h>

#include <climits>

#include "platform/win/wide_text.h"

namespace kr460::platform {

int64_t ReadDiskFile(const char *path, uint8_t *buffer, std::size_t capacity) {
  const std::wstring wide = Widen(path);
  if (wide.empty()) return -1;
  const int fd = _wopen(wide.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) return -1;
  const unsigned count = capacity > INT_MAX ? INT_MAX : static_cast<unsigned>(capacity);
  const int n = _read(fd, buffer, count);
  _close(fd);
  return n < 0 ? -1 : static_cast<int64_t>(n);
}

}  // namespace kr460::platform

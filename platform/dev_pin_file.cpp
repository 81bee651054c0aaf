// The developer PIN file that device control code 33 sends.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "crypto/wipe.h"
#include "platform/settings.h"

namespace kr460::platform {

bool ReadDevPinFile(const Settings &settings, uint8_t pin[24], std::string *error) {
  std::string scratch;
  if (error == nullptr) error = &scratch;
  const std::string &path = settings.dev_pin_file;
  if (path.empty()) {
    *error = "no developer PIN file is set (dev_pin_file)";
    return false;
  }
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    *error = "cannot open the developer PIN file " + path + ": " + std::strerror(errno);
    return false;
  }
  // Checked on the open descriptor, so the file read is the file checked.
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    *error = "the developer PIN file " + path + " is not a regular file";
    return false;
  }
  if ((st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    close(fd);
    *error = "the developer PIN file " + path +
             " is readable by group or others; refused (chmod 600 it)";
    return false;
  }
  uint8_t buf[26];
  std::size_t len = 0;
  bool read_failed = false;
  while (len < sizeof buf) {
    const ssize_t n = read(fd, buf + len, sizeof buf - len);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) read_failed = true;
    if (n <= 0) break;
    len += static_cast<std::size_t>(n);
  }
  close(fd);
  if (len > 0 && buf[len - 1] == '\n') --len;
  const bool ok = !read_failed && len == 24;
  if (ok) std::memcpy(pin, buf, 24);
  SecureWipe(buf, sizeof buf);
  if (!ok) {
    *error = read_failed ? "cannot read the developer PIN file " + path
                         : "the developer PIN file " + path +
                               " must hold exactly 24 bytes (one trailing newline allowed)";
  }
  return ok;
}

}  // namespace kr460::platform

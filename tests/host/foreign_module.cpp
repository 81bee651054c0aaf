// Another user's shared object, planted where a control module is looked
// for: loading it at all runs its constructor, which adds one byte to the
// file that KR460_TEST_FOREIGN_MARK names, so a test counts the loads.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

__attribute__((constructor)) static void MarkLoaded() {
  const char *mark = getenv("KR460_TEST_FOREIGN_MARK");
  if (mark == nullptr) return;
  const int fd = open(mark, O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return;
  if (write(fd, "x", 1) != 1) {
  }
  close(fd);
}

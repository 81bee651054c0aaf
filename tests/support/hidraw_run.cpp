// kr460-hidraw-run SIM_DIR COMMAND [ARGUMENTS...]: runs COMMAND in the
// hidraw world (hidraw_world.h) with every interface of SIM_DIR (made, mode
// 0700, when missing) as a /dev/hidrawN node, plugs and unplugs followed,
// for programs that are not GoogleTest programs of this build: Wine, whose
// HID bus lists the world's nodes. Exits with COMMAND's status; 77 (and the
// reason on standard error) where the world cannot be made.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "tests/support/hidraw_world.h"

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s SIM_DIR COMMAND [ARGUMENTS...]\n", argv[0]);
    return 2;
  }
  const std::string why = kr460::testsupport::MakeHidrawWorld();
  if (!why.empty()) {
    std::fprintf(stderr, "kr460-hidraw-run: no hidraw world here: %s\n", why.c_str());
    return 77;
  }
  std::error_code ec;
  std::filesystem::create_directories(argv[1], ec);
  if (ec || chmod(argv[1], 0700) != 0) {
    std::fprintf(stderr, "kr460-hidraw-run: cannot make %s\n", argv[1]);
    return 1;
  }
  kr460::testsupport::HidrawWorld world(argv[1]);
  const pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    execvp(argv[2], argv + 2);
    std::fprintf(stderr, "kr460-hidraw-run: cannot run %s: %s\n", argv[2], std::strerror(errno));
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

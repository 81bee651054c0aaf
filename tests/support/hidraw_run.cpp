// kr460-hidraw-run [--lengths NAME,INPUT,OUTPUT,FEATURE]... SIM_DIR COMMAND
// [ARGUMENTS...]: runs COMMAND in the hidraw world (hidraw_world.h) with
// every interface of SIM_DIR (made, mode 0700, when missing) as a
// /dev/hidrawN node, plugs and unplugs followed, for programs that are not
// GoogleTest programs of this build: Wine, whose HID bus lists the world's
// nodes. --lengths gives interface NAME's node a report descriptor of those
// report lengths instead of its hello's. Exits with COMMAND's status; 77
// (and the reason on standard error) where the world cannot be made.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/hidraw_world.h"

namespace {

// NAME,INPUT,OUTPUT,FEATURE.
bool ParseLengths(const char *text, std::string *name, kr460::testsupport::HidrawLengths *l) {
  char buf[64] = {};
  unsigned input = 0, output = 0, feature = 0;
  if (std::sscanf(text, "%63[^,],%u,%u,%u", buf, &input, &output, &feature) != 4 ||
      input > 0xFFFF || output > 0xFFFF || feature > 0xFFFF)
    return false;
  *name = buf;
  *l = {static_cast<uint16_t>(input), static_cast<uint16_t>(output),
        static_cast<uint16_t>(feature)};
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::pair<std::string, kr460::testsupport::HidrawLengths>> lengths;
  int first = 1;
  while (first + 1 < argc && std::strcmp(argv[first], "--lengths") == 0) {
    std::pair<std::string, kr460::testsupport::HidrawLengths> l;
    if (!ParseLengths(argv[first + 1], &l.first, &l.second)) {
      std::fprintf(stderr, "%s: --lengths takes NAME,INPUT,OUTPUT,FEATURE\n", argv[0]);
      return 2;
    }
    lengths.push_back(l);
    first += 2;
  }
  if (argc - first < 2) {
    std::fprintf(stderr,
                 "usage: %s [--lengths NAME,INPUT,OUTPUT,FEATURE]... SIM_DIR COMMAND "
                 "[ARGUMENTS...]\n",
                 argv[0]);
    return 2;
  }
  char **sim_dir = argv + first;
  const std::string why = kr460::testsupport::MakeHidrawWorld();
  if (!why.empty()) {
    std::fprintf(stderr, "kr460-hidraw-run: no hidraw world here: %s\n", why.c_str());
    return 77;
  }
  std::error_code ec;
  std::filesystem::create_directories(*sim_dir, ec);
  if (ec || chmod(*sim_dir, 0700) != 0) {
    std::fprintf(stderr, "kr460-hidraw-run: cannot make %s\n", *sim_dir);
    return 1;
  }
  kr460::testsupport::HidrawWorld world(*sim_dir);
  for (const auto &[name, l] : lengths) world.SetReportLengths(name, l);
  const pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    execvp(sim_dir[1], sim_dir + 1);
    std::fprintf(stderr, "kr460-hidraw-run: cannot run %s: %s\n", sim_dir[1], std::strerror(errno));
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

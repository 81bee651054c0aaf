#include "tests/support/private_etc.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kr460::testsupport {
namespace {

constexpr const char *kEtcKr460 = "/etc/kr460";

int Refuse(const char *step) {
  std::fprintf(stderr, "private /etc/kr460: %s: %s\n", step, std::strerror(errno));
  return 125;
}

bool IsDirectory(const char *path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// In the child: the namespace, then /etc/kr460 as an empty tmpfs.
int MakePrivateEtc(const std::string &scratch) {
  if (unshare(CLONE_NEWNS) != 0) return Refuse("unshare");
  // Nothing mounted here may reach the parent's namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return Refuse("making / private");
  if (!IsDirectory(kEtcKr460)) {
    if (mount("tmpfs", scratch.c_str(), "tmpfs", 0, "mode=0700") != 0)
      return Refuse("tmpfs for the overlay");
    const std::string upper = scratch + "/upper", work = scratch + "/work";
    if (mkdir(upper.c_str(), 0755) != 0 || mkdir(work.c_str(), 0755) != 0)
      return Refuse("overlay layers");
    const std::string options = "lowerdir=/etc,upperdir=" + upper + ",workdir=" + work;
    if (mount("overlay", "/etc", "overlay", 0, options.c_str()) != 0)
      return Refuse("overlay over /etc");
    if (mkdir(kEtcKr460, 0755) != 0) return Refuse("mkdir /etc/kr460");
  }
  if (mount("tmpfs", kEtcKr460, "tmpfs", 0, "mode=0755") != 0)
    return Refuse("tmpfs over /etc/kr460");
  return 0;
}

}  // namespace

std::string PrivateEtcUnavailable() {
  if (geteuid() != 0) return "a private /etc/kr460 needs root (a mount namespace and tmpfs)";
  return {};
}

int RunWithPrivateEtc(const std::string &scratch, const std::function<int()> &body) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return Refuse("fork");
  if (child == 0) {
    int rc = MakePrivateEtc(scratch);
    if (rc == 0) rc = body();
    std::fflush(nullptr);
    _exit(rc);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 126;
}

bool WriteOwnedFile(const std::string &path, const std::string &text, unsigned mode, unsigned uid) {
  unlink(path.c_str());
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                  fchown(fd, uid, uid) == 0 && fchmod(fd, static_cast<mode_t>(mode)) == 0;
  return close(fd) == 0 && ok;
}

}  // namespace kr460::testsupport

#include "host/linux/demo_simulator.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>

#include "host/linux/paths.h"

namespace kr460::host {
namespace {

using Clock = std::chrono::steady_clock;

void Nap() {
  const timespec ts = {0, 5 * 1000 * 1000};
  nanosleep(&ts, nullptr);
}

// At most the three standard streams and five secrets.
constexpr size_t kMaxFds = 8;

// In the child, before exec: `fds[i]` becomes descriptor i (-1: /dev/null
// for 0, nothing otherwise), every other descriptor is closed. Only calls
// that are safe after fork (no allocation).
void Arrange(const std::vector<int> &fds) {
  int moved[kMaxFds];
  const size_t n = fds.size() < kMaxFds ? fds.size() : kMaxFds;
  for (size_t i = 0; i < n; ++i) moved[i] = fds[i] >= 0 ? fcntl(fds[i], F_DUPFD, 256) : -1;
  for (size_t i = 0; i < n; ++i) {
    int fd = moved[i];
    if (fd < 0 && i == 0) fd = open("/dev/null", O_RDONLY);
    if (fd >= 0) dup2(fd, static_cast<int>(i));
  }
  for (int fd = static_cast<int>(n); fd < 1024; ++fd) close(fd);
}

// The argument vector of execv; it points into `program` and `args`.
std::vector<char *> Argv(const std::string &program, const std::vector<std::string> &args) {
  std::vector<char *> argv = {const_cast<char *>(program.c_str())};
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

int Reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Whether a listener takes a connection on the socket (a server binds the
// name before it listens, so the file alone does not say it is ready).
bool Accepts(const std::string &socket_path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket_path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool ok = connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

std::string Said(const std::string &log) {
  std::ifstream in(log, std::ios::binary);
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text.empty() ? "it said nothing" : "it said: " + text;
}

}  // namespace

std::string FindSimProgram(std::string *why) {
  const char *set = std::getenv("KR460_SIM_PROGRAM");
  const std::string exe_dir = DirName(ExecutablePath());
  const std::vector<std::string> candidates =
      set && *set
          ? std::vector<std::string>{set}
          : std::vector<std::string>{exe_dir + "/kr460-sim", exe_dir + "/../simulator/kr460-sim"};
  for (const std::string &c : candidates) {
    char real[PATH_MAX];
    if (!FileExists(c) || realpath(c.c_str(), real) == nullptr) continue;
    if (access(real, X_OK) != 0) {
      *why = std::string("the simulator ") + real + " is not executable";
      return {};
    }
    return real;
  }
  *why = set && *set ? std::string("KR460_SIM_PROGRAM names ") + set + ", which is no file"
                     : "kr460-sim is neither beside kr460 (in " + exe_dir +
                           ") nor built beside it; set KR460_SIM_PROGRAM to its path";
  return {};
}

bool RunSimCommand(const std::string &program, const std::vector<std::string> &args,
                   const std::vector<const std::string *> &secrets, std::string *said) {
  said->clear();
  std::vector<int> fds = {-1, -1, -1};
  int out[2] = {-1, -1};
  bool ok = pipe2(out, O_CLOEXEC) == 0;
  fds[1] = fds[2] = out[1];
  // Each secret waits in a pipe of its own (they are far smaller than a
  // pipe holds), so that no file and no argument ever carries it.
  for (const std::string *s : secrets) {
    int p[2];
    if (!ok || fds.size() == kMaxFds || pipe2(p, O_CLOEXEC) != 0) {
      ok = false;
      break;
    }
    ok = write(p[1], s->data(), s->size()) == static_cast<ssize_t>(s->size());
    close(p[1]);
    fds.push_back(p[0]);
  }
  std::vector<char *> argv = Argv(program, args);
  const pid_t pid = ok ? fork() : -1;
  if (pid == 0) {
    Arrange(fds);
    execv(argv[0], argv.data());
    _exit(127);
  }
  for (size_t i = 3; i < fds.size(); ++i) close(fds[i]);
  if (out[1] >= 0) close(out[1]);
  if (pid < 0) {
    if (out[0] >= 0) close(out[0]);
    *said = "cannot start " + program;
    return false;
  }
  char buf[4096];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) != 0;) {
    if (n > 0)
      said->append(buf, static_cast<size_t>(n));
    else if (errno != EINTR)
      break;
  }
  close(out[0]);
  while (!said->empty() && said->back() == '\n') said->pop_back();
  const int status = Reap(pid);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  if (said->empty())
    *said = WIFEXITED(status) ? "it ended with status " + std::to_string(WEXITSTATUS(status))
                              : "it ended by signal " + std::to_string(WTERMSIG(status));
  return false;
}

bool SimServer::Start(const std::string &program, const std::string &store,
                      const std::string &sim_dir, const std::string &socket, const std::string &log,
                      const volatile sig_atomic_t *stop, std::string *why) {
  const int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (log_fd < 0) {
    *why = "cannot write " + log + ": " + std::strerror(errno);
    return false;
  }
  const std::vector<std::string> args = {"serve", "--store", store, "--sim-dir", sim_dir};
  std::vector<char *> argv = Argv(program, args);
  const std::vector<int> fds = {-1, log_fd, log_fd};
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    // A demo that is killed takes its simulator along.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(1);
    Arrange(fds);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(log_fd);
  if (pid_ < 0) {
    *why = "cannot start " + program + ": " + std::strerror(errno);
    return false;
  }
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  for (;;) {
    if (*stop) {
      Stop();
      return false;
    }
    if (Accepts(socket)) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      *why = program + " serve ended before it served the token; " + Said(log);
      return false;
    }
    if (Clock::now() >= deadline) {
      Stop();
      *why = program + " serve did not serve the token within 20 seconds; " + Said(log);
      return false;
    }
    Nap();
  }
}

void SimServer::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_ || (r < 0 && errno != EINTR)) break;
    if (Clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      Reap(pid_);
      break;
    }
    Nap();
  }
  pid_ = -1;
}

}  // namespace kr460::host

/*
 * Starts, watches and ends child processes through a handle that owns one pid. A pid above 0 means
 * a child not yet reaped; each path that reaps it sets the pid to -1, after which the other calls
 * return at once. Run replaces the child with a program, while Fork runs a function in it and uses
 * a pipe to learn when it is ready. WaitConnectable polls a socket and can watch such a child
 * meanwhile.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <thread>

namespace kr460::testsupport {
namespace {

using namespace std::chrono_literals;

// In the child, between fork and exec: stream n from `fd` (or /dev/null).
void Attach(int fd, int n) {
  if (fd < 0) {
    fd = open("/dev/null", n == 0 ? O_RDONLY : O_WRONLY);
    if (fd < 0) return;
  }
  if (fd != n) dup2(fd, n);
}

}  // namespace

// The source gives up the pid, or its destructor would kill the moved child.
ChildProcess::ChildProcess(ChildProcess &&other) noexcept : pid_(other.pid_) { other.pid_ = -1; }

ChildProcess &ChildProcess::operator=(ChildProcess &&other) noexcept {
  if (this != &other) {
    // The child held so far is ended first, since its pid is about to be overwritten.
    Kill();
    pid_ = other.pid_;
    other.pid_ = -1;
  }
  return *this;
}

ChildProcess::~ChildProcess() { Kill(); }

ChildProcess ChildProcess::Run(const std::vector<std::string> &argv, const Stdio &io) {
  std::vector<char *> args;
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    // Moved above the standard streams first, so that no dup2 overwrites
    // a descriptor another stream still needs.
    int fds[3] = {io.in, io.out, io.err};
    for (int &fd : fds)
      if (fd >= 0) fd = fcntl(fd, F_DUPFD, 3);
    for (int n = 0; n < 3; ++n) Attach(fds[n], n);
    // This also closes the copies made above, up to descriptor 1023.
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    execv(args[0], args.data());
    // Reached only when execv fails. _exit skips the exit handlers and buffered output copied from
    // the test.
    _exit(127);
  }
  return ChildProcess(pid);
}

ChildProcess ChildProcess::Fork(const std::function<int(int ready)> &body) {
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0)
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    close(ready[0]);
    int rc = 3;
    try {
      rc = body(ready[1]);
    } catch (...) {
    }
    _exit(rc);
  }
  // While the parent held a write end, a child dying early would never give end of file, and the
  // read below would hang.
  close(ready[1]);
  ChildProcess child(pid);
  char byte = 0;
  ssize_t n;
  while ((n = read(ready[0], &byte, 1)) < 0 && errno == EINTR) {
  }
  close(ready[0]);
  // End of file without a byte: reaping clears the pid, which makes started() false.
  if (n != 1) child.Wait();
  return child;
}

bool ChildProcess::Running() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == 0) return true;
  // The exit status is dropped here, so a later Wait returns -1.
  pid_ = -1;
  return false;
}

int ChildProcess::Wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return status;
}

int ChildProcess::Kill() {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGKILL);
  return Wait();
}

int ChildProcess::Stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  int status = 0;
  // Polls every 2 ms; a grace of 0 skips the loop and goes straight to SIGKILL.
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return status;
    }
    std::this_thread::sleep_for(2ms);
  }
  return Kill();
}

bool WaitConnectable(const std::filesystem::path &socket, ChildProcess *child,
                     std::chrono::milliseconds timeout) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = socket.string();
  // The path needs room for its terminating zero.
  if (name.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // Tried before the time check, so even a timeout of 0 gets one attempt.
    const bool accepted =
        connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    close(fd);
    if (accepted) return true;
    if (child != nullptr && !child->Running()) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
}

}  // namespace kr460::testsupport

// Child processes of a test: a program run with chosen standard streams, or
// a forked copy of the test running a function, killed and reaped at the
// latest when the handle goes; and waiting until a child's socket accepts.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kr460::testsupport {

// The child's standard streams: a descriptor of the test, or -1 for
// /dev/null. Every other descriptor is closed in the child.
struct Stdio {
  int in = -1;
  int out = -1;
  int err = -1;
};

class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(ChildProcess &&other) noexcept;
  ChildProcess &operator=(ChildProcess &&other) noexcept;
  ~ChildProcess();  // Kill() unless the child has been reaped

  // Runs argv (argv[0] the program's path) in the test's environment.
  // Throws std::runtime_error when fork fails.
  static ChildProcess Run(const std::vector<std::string> &argv, const Stdio &io = {});

  // Forks; the child runs body(ready), where ready is the write end of a
  // pipe, and ends with _exit(its result). Returns once the child has
  // written a byte to `ready` (the child is ready) or ended without one:
  // then started() is false, and the child is reaped.
  static ChildProcess Fork(const std::function<int(int ready)> &body);

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }
  bool Running();  // not yet ended (reaps it when it has)
  // Each returns the waitpid status (-1 when there was no child), and the
  // child is reaped.
  int Wait();
  int Kill();  // SIGKILL
  int Stop(
      std::chrono::milliseconds grace = std::chrono::seconds(10));  // SIGTERM, SIGKILL after grace

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;
};

// Waits until a SOCK_SEQPACKET connection to `socket` is accepted by a
// listener: a socket file alone is not enough, since a server binds its
// name before it listens. False after `timeout`, or as soon as `child`
// (when given) has ended.
bool WaitConnectable(const std::filesystem::path &socket, ChildProcess *child = nullptr,
                     std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace kr460::testsupport

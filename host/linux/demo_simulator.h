// The demo's token simulator: the kr460-sim command, run as child processes
// (create, issuing-files, verify-signature to their end; serve until the
// demo stops it), so that kr460 itself carries no simulator.
#pragma once
#include <signal.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace kr460::host {

// The kr460-sim to run: $KR460_SIM_PROGRAM when set, else the one beside
// this executable (an installation's bin/), else the build tree's
// ../simulator/kr460-sim. It must pass the rule a control module passes
// (the file and its folder owned by the caller or root and not writable by
// group or others). "" with the reason otherwise.
std::string FindSimProgram(std::string *why);

// Runs `program args...` to its end. `secrets` reach it on descriptors 3,
// 4, ... (it reads them as /dev/fd/3, ...), never in its arguments; what it
// prints (both streams) lands in *said. True when it exits with 0; else
// *said is never empty.
bool RunSimCommand(const std::string &program, const std::vector<std::string> &args,
                   const std::vector<const std::string *> &secrets, std::string *said);

// `kr460-sim serve` while the object lives: it dies with this process, and
// SIGTERM stops it on Stop(), at the latest in the destructor.
class SimServer {
 public:
  SimServer() = default;
  ~SimServer() { Stop(); }
  SimServer(const SimServer &) = delete;
  SimServer &operator=(const SimServer &) = delete;

  // Starts it on the store and sim directory, its messages going to `log`,
  // and returns once `socket` (the token's, in the sim directory) accepts
  // connections. False with the reason (and what it said) otherwise, and
  // at once (stopped, with no reason) when *stop turns nonzero.
  bool Start(const std::string &program, const std::string &store, const std::string &sim_dir,
             const std::string &socket, const std::string &log, const volatile sig_atomic_t *stop,
             std::string *why);
  // SIGTERM and reaped (SIGKILL after ten seconds); no effect when it has
  // not started or has ended.
  void Stop();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

}  // namespace kr460::host

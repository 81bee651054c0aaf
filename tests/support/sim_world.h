// One simulated world for a test: a private folder (mode 0700) holding a
// store of simulated tokens, the sim directory they are served into (a real
// 0700 directory of this user), an empty configuration file, a registry and
// the issuing files; the KR460_* settings pointed at it (backend `sim` only,
// nothing of the user's taking part); and the simulator serving the store,
// in this process (where a test arms faults or reads the request log) or as
// a `kr460-sim serve` child process over the same socket transport.
//
// The settings are this process's environment, so that child processes
// (kr460, the example programs) see the same world.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "simulator/sim_harness.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace kr460::testsupport {

inline constexpr char kUserPin[] = "12345678";
inline constexpr char kDevPin[] = "abcdefghijklmnopqrstuvwx";  // 24 bytes

struct WorldOptions {
  const char *name = "kr460-world";  // the folder: <tmp>/<name>-XXXXXX
  uint32_t timeout_ms = 5000;        // KR460_TIMEOUT_MS; 0 leaves the library's default
  bool in_memory = false;            // under /dev/shm where the system has it
};

class SimWorld {
 public:
  SimWorld() : SimWorld(WorldOptions{}) {}
  explicit SimWorld(const WorldOptions &options);
  ~SimWorld();  // stops the simulator, then removes the folder
  SimWorld(const SimWorld &) = delete;
  SimWorld &operator=(const SimWorld &) = delete;

  const std::filesystem::path &root() const { return root_.path(); }
  std::filesystem::path store() const { return root() / "store"; }
  std::filesystem::path sim_dir() const { return root() / "sim"; }
  std::filesystem::path registry() const { return root() / "registry"; }
  std::filesystem::path config() const { return root() / "kr460.conf"; }
  // The simulator's eight issuing files, written when the world is made.
  std::filesystem::path files() const { return root() / "files"; }

  // A factory-blank token with the PINs above and the serial
  // 00 11 22 33 44 55 66 <last>.
  static kr460sim::TokenSpec Token(const std::string &name, uint8_t last);
  void CreateToken(const kr460sim::TokenSpec &token) const;
  // Creates the token and plugs it into the running in-process server.
  void PlugNewToken(const kr460sim::TokenSpec &token);
  // Creates the token and issues it through the library (root selected,
  // developer PIN verified, the issuing files loaded) while a short-lived
  // server serves it alone. Not while the world is being served.
  void CreateIssuedToken(const kr460sim::TokenSpec &token);

  // The in-process server: every token of the store, served into sim_dir().
  kr460sim::Server &Serve();
  kr460sim::Server &server();
  bool serving() const { return server_ != nullptr; }
  void StopServing();

  // `kr460-sim serve` as a child process; returns once every token of the
  // store accepts connections. Throws std::runtime_error (with what the
  // simulator said) when it does not start.
  void StartSimProcess();
  void KillSimProcess();  // SIGKILL, then reaped
  void StopSimProcess();  // SIGTERM, then reaped

 private:
  TempDir root_;
  std::unique_ptr<kr460sim::Server> server_;
  ChildProcess sim_process_;
};

// The built simulator command.
std::string SimProgram();

}  // namespace kr460::testsupport

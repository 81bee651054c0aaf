// A private simulated world for the fault and load tests, made of real
// processes: a store of issued tokens, the simulator (`kr460-sim serve` as a
// child process, or the in-process server where a test injects faults), and
// `kr460 script` children spoken to one request at a time.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "simulator/sim_harness.h"

namespace kr460::reliability {

inline constexpr char kUserPin[] = "12345678";
inline constexpr char kDevPin[] = "abcdefghijklmnopqrstuvwx";  // 24 bytes

// The settings that make every process of the test see only its tokens.
class World {
 public:
  World();
  ~World();
  World(const World &) = delete;
  World &operator=(const World &) = delete;

  // Creates a token and issues it (the eight issuing files loaded) through
  // a short-lived in-process server.
  void AddIssuedToken(const std::string &name);

  // The simulator as a child process; Start waits until every token of the
  // store is served.
  void StartSimProcess();
  void KillSimProcess();  // SIGKILL, then reaped
  void StopSimProcess();  // SIGTERM, then reaped

  std::filesystem::path root, store, sim, files;

 private:
  pid_t sim_pid_ = -1;
  std::vector<std::string> tokens_;
};

// The token's state file as the simulator keeps it.
std::string StateFile(const World &w, const std::string &token);

// One `kr460 script` process over pipes.
class ScriptProcess {
 public:
  ScriptProcess();
  ~ScriptProcess();  // closes its input and reaps it (SIGKILL after 10 s)
  ScriptProcess(const ScriptProcess &) = delete;
  ScriptProcess &operator=(const ScriptProcess &) = delete;

  // Sends one request line and returns the response with its id (the
  // notifications before it are skipped); null when the host ended or sent
  // nothing for timeout_ms.
  nlohmann::json Ask(const std::string &line, int timeout_ms = 20000);
  // Sends lines without waiting.
  void Send(const std::string &lines);
  nlohmann::json Read(int timeout_ms = 20000);

  pid_t pid() const { return pid_; }
  void Kill();        // SIGKILL and reap
  bool Alive();       // not yet exited

 private:
  bool ReadLine(std::string *line, int timeout_ms);
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buffered_;
};

// Request texts.
std::string Create(int id, const std::string &progid, const std::string &instance);
std::string Call(int id, const std::string &instance, const std::string &method,
                 const nlohmann::json &args = nlohmann::json::array());

std::string Kr460Path();
std::string SimPath();

}  // namespace kr460::reliability

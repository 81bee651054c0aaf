// The fault and load tests' world, made of real processes: a simulated
// world of issued tokens (the simulator as `kr460-sim serve`, or in process
// where a test injects faults), and `kr460 script` children spoken to one
// request at a time.
#pragma once
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "simulator/sim_harness.h"
#include "tests/support/sim_world.h"

namespace kr460::reliability {

using testsupport::kDevPin;
using testsupport::kUserPin;

// The simulated world of these tests (tests/support), with issued tokens.
class World : public testsupport::SimWorld {
 public:
  World() : SimWorld({.name = "kr460-rel", .timeout_ms = 3000}) {}

  // Creates a token (serial 00 11 22 33 44 55 66 <n> for the world's n-th
  // token) and issues it (the eight issuing files loaded) through a
  // short-lived in-process server.
  void AddIssuedToken(const std::string &name) { CreateIssuedToken(Token(name, tokens_++)); }

 private:
  uint8_t tokens_ = 0;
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

  void Kill() { child_.Kill(); }             // SIGKILL and reap
  bool Alive() { return child_.Running(); }  // not yet exited

 private:
  bool ReadLine(std::string *line, int timeout_ms);
  testsupport::ChildProcess child_;
  int in_ = -1, out_ = -1;
  std::string buffered_;
};

// Request texts.
std::string Create(int id, const std::string &progid, const std::string &instance);
std::string Call(int id, const std::string &instance, const std::string &method,
                 const nlohmann::json &args = nlohmann::json::array());

std::string Kr460Path();

}  // namespace kr460::reliability

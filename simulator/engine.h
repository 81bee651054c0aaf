// One simulated token: fed 65-byte output reports one at a time, it
// reassembles each request, deciphers it the token's way, executes it, saves
// any state change, and frames the answer into 65-byte input reports.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "simulator/commands.h"
#include "simulator/sim_harness.h"
#include "simulator/token_state.h"

namespace kr460sim {

using Report = std::array<std::uint8_t, 65>;

inline constexpr std::size_t kMaxMessage = 1030;
inline constexpr std::size_t kMaxChunk = 58;
inline constexpr std::size_t kMaxResponseData = 1022;
inline constexpr std::size_t kLogLimit = 4096;

struct EngineOutput {
  bool complete = false;              // a request ended with this report (answered or not)
  std::uint8_t ins = 0;               // its instruction byte (0 for one that broke the framing)
  std::chrono::microseconds work{0};  // the time a real token would spend on it (pace.h)
  std::vector<Report> reports;        // the answer, in order (empty: nothing to send yet)
  std::uint32_t delay_ms = 0;         // send every report this late
  bool unplug = false;                // unplug after sending unplug_after reports
  std::size_t unplug_after = 0;
};

class Engine {
 public:
  // save is called with the new state before any answer to a state change;
  // reload gives back the last saved state when save throws.
  Engine(TokenState state, std::function<void(const TokenState&)> save,
         std::function<TokenState()> reload);
  ~Engine();

  EngineOutput Feed(const std::uint8_t report[65]);

  void InjectFault(const Fault& f) { faults_.push_back(f); }
  void ClearFaults() { faults_.clear(); }
  std::vector<RequestRecord> Requests() const { return {log_.begin(), log_.end()}; }
  void ClearRequests();
  const Block8& session_key() const { return session_.key; }
  const TokenState& state() const { return state_; }

 private:
  Reply Execute(const Request& r);
  Reply SessionKeyAnswer(const Request& r);
  EngineOutput Frame(const Reply& rep, bool clear);
  bool TakeFault(FaultKind k, std::uint32_t* param = nullptr);
  void ResetRequest() {
    received_ = 0;
    total_ = 0;
  }

  TokenState state_;
  Session session_;
  std::function<void(const TokenState&)> save_;
  std::function<TokenState()> reload_;
  std::deque<Fault> faults_;
  std::deque<RequestRecord> log_;

  // Reassembly of the current request.
  std::array<std::uint8_t, kMaxMessage> msg_{};
  std::size_t received_ = 0;
  std::size_t total_ = 0;
  bool clear_ = false;
};

Block8 NewSessionKey();

}  // namespace kr460sim

// Waiting on what the in-process simulator has done instead of sleeping:
// its request log (every request a token's engine executed) and its
// exchange log (every exchange whose answer has gone out, or was dropped by
// a fault). Both start again when the token is plugged or its logs are
// cleared. Header-only, over kr460sim::Server alone, so that win_fault_peer
// uses it too.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <thread>

#include "simulator/sim_harness.h"

namespace kr460::testsupport {

inline constexpr std::chrono::seconds kExchangeWaitLimit{10};

// Polls `done` every 2 ms until it holds or `limit` has passed; returns
// whether it held.
template <typename Done>
bool WaitUntil(Done done, std::chrono::milliseconds limit = kExchangeWaitLimit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Until the token's engine has executed at least `n` requests.
inline bool AwaitRequests(const kr460sim::Server &server, const std::string &token, std::size_t n,
                          std::chrono::milliseconds limit = kExchangeWaitLimit) {
  return WaitUntil([&] { return server.Requests(token).size() >= n; }, limit);
}

// Until at least `n` of the token's exchanges have finished: the answer's
// last report sent (or the answer dropped).
inline bool AwaitExchanges(const kr460sim::Server &server, const std::string &token, std::size_t n,
                           std::chrono::milliseconds limit = kExchangeWaitLimit) {
  return WaitUntil([&] { return server.Exchanges(token).size() >= n; }, limit);
}

// Until every request the token executed has had its answer sent (or
// dropped): nothing of the token's is still on its way, late answers
// included.
inline bool AwaitAnswered(const kr460sim::Server &server, const std::string &token,
                          std::chrono::milliseconds limit = kExchangeWaitLimit) {
  return WaitUntil([&] { return server.Exchanges(token).size() >= server.Requests(token).size(); },
                   limit);
}

}  // namespace kr460::testsupport

// The exchange log of a served interface: its finished exchanges in memory
// (the last 4096, for Server::Exchanges) and, when the server was given
// one, a line each in the log file (ServerOptions::exchange_log):
// "BEGIN END NAME ins=HH in=N out=M", the times in seconds of
// CLOCK_MONOTONIC with six decimals. No data, no PIN.
#pragma once

#include <cstddef>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "simulator/sim_harness.h"

namespace kr460sim {

// Opens the log file of ServerOptions::exchange_log for appending (created
// 0600; "-" is a copy of standard error); -1 for an empty path. Throws
// std::runtime_error naming the file when it cannot be opened.
int OpenExchangeLogFile(const std::filesystem::path& log);

class ExchangeLog {
 public:
  static constexpr std::size_t kLimit = 4096;

  // fd: the server's log file (not owned), or -1.
  ExchangeLog(std::string name, int fd) : name_(std::move(name)), fd_(fd) {}

  // A finished exchange (its end set).
  void Add(const ExchangeRecord& rec);
  std::vector<ExchangeRecord> Records() const { return {records_.begin(), records_.end()}; }
  void Clear() { records_.clear(); }

 private:
  void WriteLine(const ExchangeRecord& rec) const;

  const std::string name_;
  const int fd_;
  std::deque<ExchangeRecord> records_;
};

}  // namespace kr460sim

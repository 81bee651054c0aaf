// The fixture of the flow tests: a private store and sim directory, a
// simulator serving them over its sockets, and the library's settings
// pointed at them (sim backend only, never a real token).
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kr460/kr460.h"
#include "simulator/sim_harness.h"
#include "tests/platform/temp_dir.h"

namespace kr460::testing {

inline const std::vector<uint8_t> kUserPin = {'1', '2', '3', '4', '5', '6', '7', '8'};
inline const std::vector<uint8_t> kDevPin(24, 'D');

class SimFlow : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Creates a factory-blank token whose serial is eight times `serial_byte`.
  void CreateToken(const std::string &name, uint8_t serial_byte);
  // Starts the simulator on every token created so far.
  void Serve();
  kr460sim::Server &server() { return *server_; }

  // "sim:<socket path>" of a token or posed interface.
  std::string DevicePath(const std::string &name) const;
  // Both scans: the first with a null array. Returns the second's result.
  uint32_t Scan(std::vector<KRContext> *contexts);
  // Scans and opens the first token; fails the test when either fails.
  KRContext OpenFirst();

  TempDir dir_;
  std::string store_, sim_dir_;
  std::unique_ptr<kr460sim::Server> server_;
};

}  // namespace kr460::testing

// The fixture of the flow tests: a simulated world (tests/support) whose
// tokens the simulator serves over its sockets, the library's settings
// pointed at it (sim backend only, never a real token). It is the Linux
// form of flow_form.h.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kr460/kr460.h"
#include "tests/flow/flow_form.h"
#include "tests/support/sim_world.h"

namespace kr460::testing {

inline const std::vector<uint8_t> kUserPin = {'1', '2', '3', '4', '5', '6', '7', '8'};
inline const std::vector<uint8_t> kDevPin(24, 'D');

class SimFlow : public ::testing::Test {
 protected:
  static constexpr int kLateAnswerMs = 400;

  // Creates a factory-blank token whose serial is eight times `serial_byte`.
  void CreateToken(const std::string &name, uint8_t serial_byte);
  // Starts the simulator on every token created so far.
  void Serve() { world_.Serve(); }
  // The in-process simulator takes faults as it is.
  void ServeWithFaults() { Serve(); }
  kr460sim::Server &server() { return world_.server(); }
  void Plug(const std::string &name) { server().Plug(name); }
  void Unplug(const std::string &name) { server().Unplug(name); }
  void Offer(const std::vector<FlowPose> &poses);
  void Withdraw();
  void PutBrokenInterface(const std::string &name);
  void Setting(const char *variable, const std::string &value);
  void Inject(const std::string &name, const std::string &kind, unsigned param = 0);
  std::string SessionKeyHex(const std::string &name);
  FlowRequest FirstRequest(const std::string &name);
  void AwaitAnswered(const std::string &name);
  static uint32_t FreshCustomerCode();

  // "sim:<socket path>" of a token or posed interface.
  std::string DevicePath(const std::string &name) const;
  // Both scans: the first with a null array. Returns the second's result.
  uint32_t Scan(std::vector<KRContext> *contexts) { return ScanTokens(contexts); }
  // Scans and opens the first token; fails the test when either fails.
  KRContext OpenFirst() { return OpenFirstToken(); }

  testsupport::SimWorld world_;
  const std::string sim_dir_ = world_.sim_dir().string();

 private:
  std::vector<std::string> posed_, broken_;
};

}  // namespace kr460::testing

// The fixture of the Windows flow tests: the library under Wine against the
// Linux simulator beside it, over loopback TCP. Tokens are made with the
// Linux `kr460-sim create`; `kr460-sim serve --tcp` serves them (plug and
// unplug through its command line), or, where a test needs faults, the
// simulator's engine in win_fault_peer with a control connection. The
// library's settings point at the private sim directory (sim backend only,
// never a real token). It is the Windows form of tests/flow/flow_form.h.
#pragma once
#include <winsock2.h>
// winsock2.h before windows.h.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kr460/kr460.h"
#include "tests/flow/flow_form.h"
#include "tests/windows/win_support.h"

namespace kr460::testing {

inline const std::string kUserPin = "12345678";
inline const std::string kDevPin(24, 'D');

class WinFlow : public ::testing::Test {
 protected:
  // Wine and the Linux simulator beside it take longer than the Linux form.
  static constexpr int kLateAnswerMs = 600;

  void SetUp() override;
  void TearDown() override;

  // A factory-blank token whose serial is eight times `serial_byte`.
  void CreateToken(const std::string &name, uint8_t serial_byte);
  // kr460-sim serve --tcp, with `poses` as its --pose arguments
  // (NAME,VID,PID,FEATURE,STATUS); waits until every interface is offered.
  void Serve(const std::vector<std::string> &poses = {});
  // The store served by win_fault_peer instead, with its control connection.
  void ServeWithFaults();
  // One request to win_fault_peer; its answer line.
  std::string Control(const std::string &request);
  void Plug(const std::string &name);
  void Unplug(const std::string &name);
  void StopServing();
  // Serve(poses) with every token plugged in; StopServing() and the broken
  // interface removed.
  void Offer(const std::vector<FlowPose> &poses);
  void Withdraw();
  // A ".tcp" file of this user's alone that holds no interface.
  void PutBrokenInterface(const std::string &name);
  void Setting(const char *variable, const std::string &value) { SetEnv(variable, value); }
  // Through win_fault_peer (ServeWithFaults): one fault for the next answer.
  void Inject(const std::string &name, const std::string &kind, unsigned param = 0);
  std::string SessionKeyHex(const std::string &name);
  FlowRequest FirstRequest(const std::string &name);
  // Through win_fault_peer: every request the token executed answered.
  void AwaitAnswered(const std::string &name);
  // E3 B0 C4 42, first byte least significant.
  static uint32_t FreshCustomerCode() { return 0x42C4B0E3; }

  std::string TcpFile(const std::string &name) const { return sim_ + "\\" + name + ".tcp"; }
  std::string DevicePath(const std::string &name) const { return "sim:" + TcpFile(name); }
  // Both scans: the first with a null array. Returns the second's result.
  uint32_t Scan(std::vector<KRContext> *contexts);
  // Scans and opens the first token; fails the test when either fails.
  KRContext OpenFirst();
  // The Linux simulator's command line, with a Unix path for each argument.
  std::string Sim(const std::string &arguments) const;

  WinTempDir dir_{"flow"};
  std::string store_, sim_;  // Windows paths
  std::vector<std::string> served_, broken_;
  bool serving_ = false;
  SOCKET control_ = INVALID_SOCKET;
};

}  // namespace kr460::testing

// The fixture of the Windows flow tests: the library under Wine against the
// Linux simulator beside it, over loopback TCP. Tokens are made with the
// Linux `kr460-sim create`; `kr460-sim serve --tcp` serves them (plug and
// unplug through its command line), or, where a test needs faults, the
// simulator's engine in win_fault_peer with a control connection. The
// library's settings point at the private sim directory (sim backend only,
// never a real token).
#pragma once
#include <winsock2.h>
// winsock2.h before windows.h.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kr460/kr460.h"
#include "tests/windows/win_support.h"

namespace kr460::testing {

inline const std::string kUserPin = "12345678";
inline const std::string kDevPin(24, 'D');

class WinFlow : public ::testing::Test {
 protected:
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
  std::vector<std::string> served_;
  bool serving_ = false;
  SOCKET control_ = INVALID_SOCKET;
};

}  // namespace kr460::testing

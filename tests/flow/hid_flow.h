// The `hid` form of the flow tests: the same simulated world (SimFlow), its
// tokens reached as /dev/hidrawN nodes of the hidraw world
// (tests/support/hidraw_world.h) through hidapi and libudev, the library's
// settings on backend `hid` only. Skips, saying why, where the world cannot
// be made (not root, no mount namespace).
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/flow/sim_flow.h"
#include "tests/support/hidraw_world.h"

namespace kr460::testing {

class HidFlow : public SimFlow {
 public:
  // hidapi lists the IDs of every interface without opening it.
  static constexpr bool kOpensOnlyTokenIds = true;

 protected:
  void SetUp() override {
    const std::string why = testsupport::HidrawWorldUnavailable();
    if (!why.empty()) GTEST_SKIP() << "no hidraw world here: " << why;
    SimFlow::SetUp();
    setenv("KR460_BACKENDS", "hid", 1);
  }

  void Serve() {
    SimFlow::Serve();
    hid_.Sync();
  }
  void ServeWithFaults() { Serve(); }
  void Plug(const std::string &name) {
    SimFlow::Plug(name);
    hid_.Sync();
  }
  void Unplug(const std::string &name) {
    SimFlow::Unplug(name);
    hid_.Sync();
  }
  void Offer(const std::vector<FlowPose> &poses) {
    SimFlow::Offer(poses);
    hid_.Sync();
  }
  void Withdraw() {
    SimFlow::Withdraw();
    hid_.Sync();
  }
  void PutBrokenInterface(const std::string &name) {
    SimFlow::PutBrokenInterface(name);
    hid_.Sync();
  }
  std::string DevicePath(const std::string &name) { return hid_.Node(name); }

  testsupport::HidrawWorld hid_{world_.sim_dir()};
};

}  // namespace kr460::testing

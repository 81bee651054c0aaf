// A simulated token world for the application control's tests: the
// simulated world of tests/support with issued tokens served by the
// simulator over its socket transport, and one control object.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kr460/kr460app.hpp"
#include "simulator/sim_harness.h"
#include "tests/support/sim_world.h"

namespace kr460::apptest {

using testsupport::kDevPin;
using testsupport::kUserPin;

class SimFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Makes, issues and plugs one more token ("t0", "t1", ...); seed sets its
  // customer seed. Returns its name.
  std::string AddToken(const std::vector<uint8_t> &seed = {});

  // The token's customer code text as the control shows it.
  static std::string CodeText(const std::vector<uint8_t> &seed);

  // Open, then verify the PINs asked for.
  void OpenVerified(bool user, bool dev);

  // The token's recorded requests since the last ClearLog, and the data of
  // those with instruction byte ins.
  std::vector<kr460sim::RequestRecord> Log(const std::string &token = "t0") const;
  std::vector<std::vector<uint8_t>> DataOf(uint8_t ins, const std::string &token = "t0") const;
  void ClearLog(const std::string &token = "t0");

  // Sets the code page texts are converted with (empty: the locale's).
  static void SetCodepage(const char *codepage);

  testsupport::SimWorld world_{{.name = "kr460-app"}};
  const std::string root_ = world_.root().string();
  kr460sim::Server *server_ = nullptr;
  std::optional<KR460App> app_;
  int tokens_ = 0;
};

// Bytes of a text, for comparing with what a peer received.
std::vector<uint8_t> Bytes(const std::string &s);

// The instruction bytes of the commands the control sends.
inline constexpr uint8_t kInsRunProgram = 0xCF;
inline constexpr uint8_t kInsUpdateFile = 0xD6;

}  // namespace kr460::apptest

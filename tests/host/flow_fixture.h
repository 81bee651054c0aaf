// A private simulated world for one test (tests/support): a store with one
// token, its issuing files (beside a copy of the initialization module once
// installed), a simulator serving it over its socket transport, and the
// settings that make the kr460 command see nothing else.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "simulator/sim_harness.h"
#include "tests/support/sim_world.h"
#include "tests/host/run_process.h"
#include "tests/host/script_cases.h"

namespace kr460::host::testing {

class Flow : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The modules as built beside kr460.
  static std::string AppModule();
  static std::string IssuerModule();
  // Copies the initialization module into issuing_ (beside the issuing
  // files) and registers the copy, so that `kr460 issue` and the script
  // host's KeyIssuer use it.
  void InstallIssuerCopy();

  // Runs `kr460 script` with one request per line; returns the responses
  // and notifications, one JSON value per output line.
  std::vector<nlohmann::json> Script(const std::vector<std::string> &requests,
                                     ProcessResult *raw = nullptr);
  ProcessResult Kr460(std::vector<std::string> args, const std::string &input = {});

  // The library's own time limit: the kr460 children keep their default.
  testsupport::SimWorld world_{{.name = "kr460-flow", .timeout_ms = 0}};
  const std::filesystem::path root_ = world_.root(), store_ = world_.store(),
                              sim_ = world_.sim_dir(), registry_ = world_.registry(),
                              issuing_ = world_.files();
  kr460sim::Server *server_ = nullptr;
};

}  // namespace kr460::host::testing

// A private simulated world for the batch commands: a store of several
// tokens, the issuing files beside a registered copy of the initialization
// module, a simulator serving the tokens over its socket transport (paced or
// not), and the settings that make the kr460 command see nothing else.
#pragma once
#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "simulator/sim_harness.h"
#include "tests/host/run_process.h"

namespace kr460::batchtest {

using host::testing::ProcessResult;

inline constexpr const char *kUserPin = "12345678";
inline constexpr const char *kDevPin = "abcdefghijklmnopqrstuvwx";    // 24 bytes
inline constexpr const char *kOtherPin = "ABCDEFGHIJKLMNOPQRSTUVWX";  // 24 bytes, another token's
// The customer code text of a token without a customer seed, as the
// application control shows and compares it.
std::string FreshCustomerCode();

class BatchFlow : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A factory-blank token "tN" whose serial ends in N, with kUserPin and the
  // given developer PIN.
  void CreateToken(int n, const char *dev_pin = kDevPin);
  static std::string Serial(int n);
  static std::string Name(int n);  // "tN"
  // "sim:" and the socket's path.
  std::string DevicePath(int n) const;
  void Serve(kr460sim::Pace pace = kr460sim::Pace::kNone);
  // Copies the initialization module beside the issuing files and registers
  // the copy.
  void InstallIssuerCopy();
  std::string PinFile(const std::string &pin);

  ProcessResult Kr460(std::vector<std::string> args, const std::string &input = {});

  // Runs kr460 on a pseudo-terminal of `columns` x 24 (TERM=xterm), typing
  // `typed` once the text `prompt` has appeared; returns everything the
  // terminal showed and the exit status.
  ProcessResult Kr460OnTerminal(std::vector<std::string> args, const std::string &prompt,
                                const std::string &typed, int columns = 100);

  std::filesystem::path root_, store_, sim_, registry_, issuing_;
  std::unique_ptr<kr460sim::Server> server_;
  int pin_files_ = 0;
};

}  // namespace kr460::batchtest

// The example programs drive the control against a simulated token.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>

#include "tests/appcontrol/sim_fixture.h"

namespace kr460::apptest {
namespace {

class Examples : public SimFixture {
 protected:
  // Runs a program with the given standard input; its exit status.
  static int RunWithInput(const std::string &program, const std::string &input) {
    const std::string cmd = "printf '" + input + "' | '" + program + "' > /dev/null";
    const int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
};

TEST_F(Examples, CProgram) {
  AddToken();
  EXPECT_EQ(RunWithInput(KR460_DEMO_C, std::string(kUserPin) + "\\n"), 0);
  EXPECT_EQ(RunWithInput(KR460_DEMO_C, std::string(kUserPin) + "\\n" + kDevPin + "\\n"), 0)
      << "with the developer PIN: the key pair and a signature";
  EXPECT_EQ(RunWithInput(KR460_DEMO_C, "87654321\\n"), 1) << "a wrong PIN is reported";
}

TEST_F(Examples, CppProgram) {
  AddToken();
  EXPECT_EQ(RunWithInput(KR460_DEMO_CPP, std::string(kUserPin) + "\\n" + kDevPin + "\\n"), 0);
}

}  // namespace
}  // namespace kr460::apptest

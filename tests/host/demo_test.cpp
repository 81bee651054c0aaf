// `kr460 demo`, the project's main job, end to end; and how it ends when its
// simulator (kr460-sim, a child process) does not serve.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/host/run_process.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace kr460::host::testing {
namespace {

namespace fs = std::filesystem;

TEST(Demo, EveryStepGivesWhatItShould) {
  ProcessResult r = RunProcess({Kr460Path(), "demo"}, "");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // A failed step is looked for in the text too, so it shows up even if the exit status were 0.
  EXPECT_EQ(r.out.find("FAILED"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("KR460App.Sign("), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("OpenSSL: the signature verifies"), std::string::npos) << r.out;
  // The PINs and the triple-DES key are masked.
  EXPECT_NE(r.out.find("KR460App.VerifyPIN(0, ********)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("KR460App.SetTDESKey(********)"), std::string::npos) << r.out;
}

// The demo with a stand-in for kr460-sim whose `serve` misbehaves (the other
// commands are the real simulator's), in a temporary folder of its own.
class DemoSimulator : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path fake = dir_.path() / "fake-sim";
    // The script notes its own process ID before it misbehaves. "exec sleep" keeps that ID, so in
    // the hang case the noted process is the one that must be gone later.
    std::ofstream(fake) << "#!/bin/sh\n"
                           "if [ \"$1\" != serve ]; then exec '" KR460_BINARY_DIR
                           "/simulator/kr460-sim' \"$@\"; fi\n"
                           "echo $$ > '"
                        << pid_file_
                        << "'\n"
                           "case \"$KR460_FAKE_SERVE\" in\n"
                           "  fail) echo 'kr460-sim: no serving today' >&2; exit 1 ;;\n"
                           "  hang) exec sleep 60 ;;\n"
                           "esac\n";
    // A file made by ofstream has no execute bit, and the demo has to run this one as a program.
    fs::permissions(fake, fs::perms(0755));
    fs::create_directory(tmp_);
    setenv("KR460_SIM_PROGRAM", fake.c_str(), 1);
    // The demo's temporary files land in a folder that starts empty, so whatever is left there is
    // the demo's. The PID file lies outside it and does not count.
    setenv("TMPDIR", tmp_.c_str(), 1);
  }
  void TearDown() override {
    // The environment belongs to the whole test process; a value left set would reach the tests
    // that run after this one.
    for (const char *v : {"KR460_SIM_PROGRAM", "TMPDIR", "KR460_FAKE_SERVE"}) unsetenv(v);
  }
  // The demo left no folder, and the stand-in's serve ran and is gone.
  void ExpectNothingLeft() {
    EXPECT_TRUE(fs::is_empty(tmp_)) << "the demo's temporary folder is left";
    std::ifstream in(pid_file_);
    pid_t pid = 0;
    ASSERT_TRUE(in >> pid) << "serve never ran";
    // Signal 0 sends nothing and only asks whether the process exists. An ended process still
    // answers until it is reaped, hence the polling, for up to 500 times 10 ms, or 5 seconds.
    for (int i = 0; i < 500 && kill(pid, 0) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(kill(pid, 0), 0) << "the simulator outlived the demo";
  }

  // Must stay above tmp_ and pid_file_: members are initialised in the order of declaration, and
  // both paths are built from this one.
  testsupport::TempDir dir_{"kr460-demo-test"};
  const fs::path tmp_ = dir_.path() / "tmp";
  const std::string pid_file_ = dir_ / "serve.pid";
};

TEST_F(DemoSimulator, ThatEndsAtOnceIsNamedWithWhatItSaid) {
  setenv("KR460_FAKE_SERVE", "fail", 1);
  ProcessResult r = RunProcess({Kr460Path(), "demo"}, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(
      r.err.find("serve ended before it served the token; it said: kr460-sim: no serving today"),
      std::string::npos)
      << r.err;
  ExpectNothingLeft();
}

TEST_F(DemoSimulator, ThatNeverServesIsStoppedWhenTheDemoIs) {
  setenv("KR460_FAKE_SERVE", "hang", 1);
  testsupport::ChildProcess demo = testsupport::ChildProcess::Run({Kr460Path(), "demo"});
  // The PID file shows that serve has started. A signal sent earlier could end the demo before
  // there is a simulator to stop. The wait is bounded at 1000 times 10 ms, or 10 seconds.
  for (int i = 0; i < 1000 && !fs::exists(pid_file_); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(pid_file_));
  kill(demo.pid(), SIGTERM);
  const int status = demo.Wait();
  // The demo has to die of the signal itself; cleaning up and then exiting with a code such as 143
  // would not pass.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  ExpectNothingLeft();
}

TEST_F(DemoSimulator, ThatIsNotThereIsNamed) {
  setenv("KR460_SIM_PROGRAM", (dir_ / "no-such-sim").c_str(), 1);
  ProcessResult r = RunProcess({Kr460Path(), "demo"}, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("KR460_SIM_PROGRAM names " + dir_ / "no-such-sim"), std::string::npos)
      << r.err;
  EXPECT_TRUE(fs::is_empty(tmp_));
}

}  // namespace
}  // namespace kr460::host::testing

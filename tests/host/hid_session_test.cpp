// The kr460 command's flows over the `hid` backend, in the hidraw world
// (tests/support/hidraw_world.h): the demo's walk (issue, session, reset),
// `issue --each` on two tokens, and a node this user may not open.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "host/demo_session.h"
#include "host/linux/module_resolver.h"
#include "tests/host/flow_fixture.h"
#include "tests/support/hidraw_world.h"

namespace kr460::host::testing {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOtherUser = 65534;

class HidSession : public Flow {
 protected:
  void SetUp() override {
    const std::string why = testsupport::HidrawWorldUnavailable();
    if (!why.empty()) GTEST_SKIP() << "no hidraw world here: " << why;
    Flow::SetUp();
    hid_ = std::make_unique<testsupport::HidrawWorld>(sim_);
    setenv("KR460_BACKENDS", "hid", 1);
  }

  std::string PinFile(const std::string &pin) {
    const fs::path p = root_ / ("pin" + std::to_string(pin_files_++));
    std::ofstream(p) << pin << "\n";
    chmod(p.c_str(), 0600);
    return p.string();
  }

  // The simulator's OpenSSL check of a signature, as the demo makes it.
  bool SignatureVerifies(const Value &pub, const std::string &data, const Value &sig,
                         std::string *why) {
    const fs::path modulus = root_ / "modulus.b64", signature = root_ / "signature.b64",
                   signed_data = root_ / "signed.txt";
    std::ofstream(modulus) << pub.text;
    std::ofstream(signature) << sig.text;
    std::ofstream(signed_data, std::ios::binary) << data;
    const ProcessResult r =
        RunProcess({testsupport::SimProgram(), "verify-signature", "--modulus", modulus.string(),
                    "--signature", signature.string(), "--data", signed_data.string()},
                   "");
    *why = r.err;
    return r.status == 0;
  }

  std::unique_ptr<testsupport::HidrawWorld> hid_;
  int pin_files_ = 0;
};

// The demo's walk through the two controls, every call over hidraw: the
// initialization control issues the token, the application control's
// session (PINs, files, keys, signing, triple DES), then the reset.
TEST_F(HidSession, TheDemosWalkRunsOverHidraw) {
  fs::path copy = issuing_ / "libkr460issuer.so.1";
  fs::copy_file(IssuerModule(), copy, fs::copy_options::overwrite_existing);
  ModuleResolver resolver({registry_.string()}, DefaultBuiltins());
  std::string why;
  ControlClass *issuer = resolver.LoadModule(copy.string(), &why);
  ASSERT_NE(issuer, nullptr) << why;
  ControlClass *app = resolver.LoadModule(AppModule(), &why);
  ASSERT_NE(app, nullptr) << why;
  const DemoToken token = {kUserPin, kDevPin, "0123456789abcdef", kSerialHex, "42C4B0E3"};
  DemoSession session(issuer, app, token,
                      {"OpenSSL: the signature verifies under the exported key",
                       [this](const Value &pub, const std::string &data, const Value &sig,
                              std::string *w) { return SignatureVerifies(pub, data, sig, w); }});
  ::testing::internal::CaptureStdout();
  const bool ok = session.Run();
  const std::string transcript = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(ok) << transcript;
  EXPECT_GT(session.steps(), 20) << transcript;
  EXPECT_EQ(transcript.find("FAILED"), std::string::npos) << transcript;
}

// `kr460 issue --each` and `reset --each` on two tokens, each opened by its
// hidraw node.
TEST_F(HidSession, IssueEachOnTwoTokens) {
  world_.StopServing();
  world_.CreateToken(testsupport::SimWorld::Token("t2", 0x78));
  world_.Serve();
  hid_->Sync();
  InstallIssuerCopy();
  const std::string pin = PinFile(kDevPin);
  ProcessResult r = Kr460({"issue", "--each", "--dev-pin-file", pin});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const char *name : {"t1", "t2"})
    EXPECT_NE(r.out.find("opened " + hid_->Node(name)), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("2 of 2 tokens issued."), std::string::npos) << r.out;
  r = Kr460({"reset", "--each", "--dev-pin-file", pin});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// A node this user may not open: the scan says "access denied", and
// `kr460 list` names the udev rules that give the user the token.
TEST_F(HidSession, ANodeThisUserMayNotOpenIsAccessDeniedWithTheUdevRuleNamed) {
  ASSERT_EQ(chmod(hid_->Node("t1").c_str(), 0600), 0);
  // The other user reads this world's settings, never its sim directory.
  ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
  ASSERT_EQ(chmod((root_ / "kr460.conf").c_str(), 0644), 0);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(out[1], 1);
    dup2(out[1], 2);
    if (setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0) _exit(2);
    setenv("HOME", "/nonexistent", 1);
    setenv("XDG_CONFIG_HOME", "/nonexistent", 1);
    const std::string kr460 = Kr460Path();
    execl(kr460.c_str(), kr460.c_str(), "list", static_cast<char *>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string said;
  char buf[4096];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
    said.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << ": " << said;
  EXPECT_NE(said.find("permission denied"), std::string::npos) << said;
  EXPECT_NE(said.find("70-kr460.rules"), std::string::npos) << said;
  EXPECT_TRUE(server_->Requests("t1").empty()) << "the token was reached";
}

}  // namespace
}  // namespace kr460::host::testing

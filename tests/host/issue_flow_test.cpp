// `kr460 issue` and `kr460 reset` with the initialization control found
// through its registration, its issuing files beside it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/host/flow_fixture.h"

namespace kr460::host::testing {
namespace {

namespace fs = std::filesystem;

class Issuing : public Flow {
 protected:
  std::string PinFile(const std::string &pin, mode_t mode = 0600) {
    // files_ gives each call a name of its own (pin0, then pin1), so a file's mode never carries
    // over from an earlier case.
    fs::path p = root_ / ("pin" + std::to_string(files_++));
    // The unnamed stream is closed at the end of this statement, so the whole line is on disk
    // before the command reads it.
    std::ofstream(p) << pin << "\n";
    // The stream creates the file with a mode that depends on the umask; chmod sets exactly the
    // one asked for.
    chmod(p.c_str(), mode);
    return p.string();
  }
  int files_ = 0;
};

TEST_F(Issuing, IssueThenResetShowingEachLoad) {
  InstallIssuerCopy();
  ProcessResult r = Kr460({"issue", "--dev-pin-file", PinFile(kDevPin)});
  ASSERT_EQ(r.status, 0) << r.err;
  // Plain lines when standard output is not a terminal, one per load, in order.
  std::string lines;
  for (const char *id : {"0001", "0003", "0004", "0005", "0006", "A082", "1006", "20AA"})
    lines += std::string("loaded ") + id;
  std::string seen;
  // Each match takes 11 characters, the 7 of "loaded " and a four-character ID, and the search
  // resumes behind the word. Joining the matches checks order and number in one comparison: a
  // repeated, missing or swapped load changes the string.
  for (size_t at = 0; (at = r.out.find("loaded ", at)) != std::string::npos; at += 7)
    seen += r.out.substr(at, 11);
  EXPECT_EQ(seen, lines) << r.out;
  EXPECT_EQ(r.out.find(kDevPin), std::string::npos);
  EXPECT_EQ(r.err.find(kDevPin), std::string::npos);

  r = Kr460({"reset", "--dev-pin-file", PinFile(kDevPin)});
  ASSERT_EQ(r.status, 0) << r.err;
}

TEST_F(Issuing, FailuresGiveTheCodeInASentence) {
  InstallIssuerCopy();
  struct Case {
    std::string pin;
    mode_t mode;
    int status;
    const char *err, *out;
  } cases[] = {
      {"too short", 0600, 11, "code -11", "开发商密码输入长度不合法，请检查"},
      {"xbcdefghijklmnopqrstuvwx", 0600, 5, "code -5: the token refused the developer PIN", ""},
      {kDevPin, 0644, 1, "group or others", ""},
      // Refused whole, never cut to a PIN of its first bytes.
      {std::string(300, 'x'), 0600, 1, "larger than 256 bytes", ""},
  };
  for (const Case &c : cases) {
    ProcessResult r = Kr460({"issue", "--dev-pin-file", PinFile(c.pin, c.mode)});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    // One newline means that the whole failure, code and words, stands on a single line.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.find(kDevPin), std::string::npos);
  }
}

TEST_F(Issuing, AMissingIssuingFileIsNamedWithItsFolderBeforeAnyCall) {
  InstallIssuerCopy();
  fs::remove(issuing_ / "0005.bin");
  // Drops what the simulator has recorded so far, so that the empty list below speaks for this run
  // of issue alone.
  server_->ClearRequests("t1");
  ProcessResult r = Kr460({"issue", "--dev-pin-file", PinFile(kDevPin)});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("0005.bin"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(fs::canonical(issuing_).string()), std::string::npos) << r.err;
  EXPECT_TRUE(server_->Requests("t1").empty());
  // --help names the folder too.
  r = Kr460({"issue", "--help"});
  EXPECT_NE(r.out.find(fs::canonical(issuing_).string()), std::string::npos) << r.out;
}

// The commands that hold PINs make themselves non-dumpable before anything
// else, and issuing and resetting leave no piece of the developer PIN in
// their memory once they are done with it (tests/host/secret_probe.cpp reads
// both as each process ends, after its static destructors). kr460 list holds
// no PIN and stays dumpable: the probe sees the difference.
TEST_F(Issuing, PinHoldingCommandsAreNotDumpableAndLeaveNoPieceOfThePin) {
  InstallIssuerCopy();
  // A PIN none of whose pieces a library's tables hold by chance.
  const char *dev_pin = "Q7#vK2!mZ9@xW4$pL6%tR8^y";
  server_->Unplug("t1");
  kr460sim::TokenSpec token = testsupport::SimWorld::Token("t9", 9);
  token.dev_pin.assign(dev_pin, dev_pin + 24);
  world_.PlugNewToken(token);
  const std::string pin = PinFile(dev_pin);
  const fs::path out = root_ / "probe";
  std::string hex;
  for (const char *p = dev_pin; *p != '\0'; ++p) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(*p));
    hex += two;
  }
  const char *asan = std::getenv("ASAN_OPTIONS");
  const std::string asan_before = asan != nullptr ? asan : "";
  // The probe comes ahead of the sanitizer's runtime in the list of libraries.
  setenv("ASAN_OPTIONS", (asan_before + ":verify_asan_link_order=0").c_str(), 1);
  setenv("KR460_PROBE_OUT", out.c_str(), 1);
  setenv("KR460_PROBE_PIN_HEX", hex.c_str(), 1);
  struct Case {
    std::vector<std::string> args;
    const char *probe;
  } cases[] = {
      {{"issue", "--dev-pin-file", pin}, "dumpable=0 pin_pieces=0\n"},
      {{"reset", "--dev-pin-file", pin}, "dumpable=0 pin_pieces=0\n"},
      {{"issue", "--each", "--dev-pin-file", pin}, "dumpable=0 pin_pieces=0\n"},
      {{"reset", "--each", "--json", "--dev-pin-file", pin}, "dumpable=0 pin_pieces=0\n"},
      {{"script"}, "dumpable=0 pin_pieces=0\n"},
      {{"native-host", "chrome-extension://abc/"}, "dumpable=0 pin_pieces=0\n"},
      {{"list"}, "dumpable=1 pin_pieces=0\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    fs::remove(out);
    setenv("LD_PRELOAD", KR460_SECRET_PROBE, 1);
    const ProcessResult r = Kr460(c.args);
    unsetenv("LD_PRELOAD");
    if (c.args[0] != "script" && c.args[0] != "native-host") {
      EXPECT_EQ(r.status, 0) << r.err;
    }
    std::ifstream f(out);
    const std::string seen{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    EXPECT_EQ(seen, c.probe) << r.err;
  }
  unsetenv("KR460_PROBE_OUT");
  unsetenv("KR460_PROBE_PIN_HEX");
  if (asan != nullptr)
    setenv("ASAN_OPTIONS", asan_before.c_str(), 1);
  else
    unsetenv("ASAN_OPTIONS");
}

}  // namespace
}  // namespace kr460::host::testing

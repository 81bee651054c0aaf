// `kr460 issue` and `kr460 reset` with the initialization control found
// through its registration, its issuing files beside it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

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

}  // namespace
}  // namespace kr460::host::testing

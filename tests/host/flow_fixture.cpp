/*
 * Runs the kr460 command as a child process against a simulated world that holds one token. SetUp
 * puts token t1 into world_ and has the world serve it before a test body runs, and the path
 * members come from that same world. Script joins its requests into one input, passes it through
 * Kr460 to RunProcess and parses the output line by line.
 */
#include "tests/host/flow_fixture.h"

#include <sstream>

namespace kr460::host::testing {

namespace fs = std::filesystem;

void Flow::SetUp() {
  fs::create_directories(registry_);
  world_.CreateToken(testsupport::SimWorld::Token("t1", 0x77));
  server_ = &world_.Serve();
}

void Flow::TearDown() {}

std::string Flow::AppModule() {
  return std::string(KR460_BINARY_DIR) + "/appcontrol/libkr460app.so.1";
}

std::string Flow::IssuerModule() {
  return std::string(KR460_BINARY_DIR) + "/issuer/libkr460issuer.so.1";
}

void Flow::InstallIssuerCopy() {
  fs::path copy = issuing_ / "libkr460issuer.so.1";
  fs::copy_file(IssuerModule(), copy, fs::copy_options::overwrite_existing);
  ProcessResult r = Kr460({"register", copy.string()});
  ASSERT_EQ(r.status, 0) << r.err;
}

ProcessResult Flow::Kr460(std::vector<std::string> args, const std::string &input) {
  args.insert(args.begin(), Kr460Path());
  return RunProcess(args, input);
}

std::vector<nlohmann::json> Flow::Script(const std::vector<std::string> &requests,
                                         ProcessResult *raw) {
  std::string input;
  for (const std::string &r : requests) input += r + "\n";
  ProcessResult r = Kr460({"script"}, input);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<nlohmann::json> out;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    // The third argument turns exceptions off, so a bad line becomes a discarded value, fails the
    // test and lets the loop go on.
    nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << line;
    out.push_back(j);
  }
  if (raw) *raw = r;
  return out;
}

}  // namespace kr460::host::testing

#include "tests/host/flow_fixture.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>

namespace kr460::host::testing {

namespace fs = std::filesystem;

void Flow::SetUp() {
  char templ[] = "/tmp/kr460-flow-XXXXXX";
  ASSERT_NE(mkdtemp(templ), nullptr);
  root_ = templ;
  store_ = root_ / "store";
  sim_ = root_ / "sim";
  registry_ = root_ / "registry";
  issuing_ = root_ / "issuer";
  fs::create_directories(store_);
  fs::create_directories(registry_);
  std::ofstream(root_ / "kr460.conf").flush();
  // Only the simulated token of this test, only this test's registry.
  setenv("KR460_BACKENDS", "sim", 1);
  setenv("KR460_SIM_DIR", sim_.c_str(), 1);
  setenv("KR460_REGISTRY", registry_.c_str(), 1);
  setenv("KR460_CONFIG", (root_ / "kr460.conf").c_str(), 1);
  setenv("KR460_CODEPAGE", "UTF-8", 1);
  setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  unsetenv("KR460_WEB_ORIGINS");
  unsetenv("KR460_DEV_PIN_FILE");

  kr460sim::TokenSpec token;
  token.name = "t1";
  token.serial = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
  token.user_pin.assign(kUserPin, kUserPin + 8);
  token.dev_pin.assign(kDevPin, kDevPin + 24);
  kr460sim::CreateToken(store_, token);
  kr460sim::WriteIssuingFiles(issuing_);
  server_ = std::make_unique<kr460sim::Server>(store_, sim_);
}

void Flow::TearDown() {
  server_.reset();
  std::error_code ec;
  fs::remove_all(root_, ec);
}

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
    nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << line;
    out.push_back(j);
  }
  if (raw) *raw = r;
  return out;
}

}  // namespace kr460::host::testing

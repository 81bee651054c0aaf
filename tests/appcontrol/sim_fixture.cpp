#include "tests/appcontrol/sim_fixture.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "kr460/kr460.h"
#include "tests/support/issue_token.h"

namespace fs = std::filesystem;

namespace kr460::apptest {
namespace {

// Issues the token at `index` with the simulator's issuing files.
void IssueToken(uint32_t index, const fs::path &files) {
  const testsupport::IssueResult r = testsupport::IssueToken(index, files, kDevPin);
  ASSERT_EQ(r.rc, KR_OK) << r.step;
}

}  // namespace

std::vector<uint8_t> Bytes(const std::string &s) { return {s.begin(), s.end()}; }

void SimFixture::SetUp() {
  char tmpl[] = "/tmp/kr460-app-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  root_ = tmpl;
  fs::create_directories(root_ + "/store");
  std::ofstream(root_ + "/kr460.conf").close();
  setenv("KR460_CONFIG", (root_ + "/kr460.conf").c_str(), 1);
  setenv("KR460_BACKENDS", "sim", 1);
  setenv("KR460_SIM_DIR", (root_ + "/sim").c_str(), 1);
  setenv("KR460_REGISTRY", (root_ + "/registry").c_str(), 1);
  setenv("KR460_TIMEOUT_MS", "5000", 1);
  SetCodepage("UTF-8");
  kr460sim::WriteIssuingFiles(root_ + "/files");
  server_ = std::make_unique<kr460sim::Server>(root_ + "/store", root_ + "/sim");
  app_ = KR460App::Create();
  ASSERT_TRUE(app_.has_value());
}

void SimFixture::TearDown() {
  // The module's token state outlives the test: leave it closed.
  if (app_) app_->Close();
  app_.reset();
  server_.reset();
  std::error_code ec;
  fs::remove_all(root_, ec);
  unsetenv("KR460_CODEPAGE");
}

std::string SimFixture::AddToken(const std::vector<uint8_t> &seed) {
  kr460sim::TokenSpec token;
  token.name = std::to_string(tokens_);
  token.name.insert(0, 1, 't');
  token.serial = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, static_cast<uint8_t>(tokens_)};
  token.user_pin = Bytes(kUserPin);
  token.dev_pin = Bytes(kDevPin);
  token.customer_seed = seed;
  kr460sim::CreateToken(root_ + "/store", token);
  server_->Plug(token.name);
  IssueToken(static_cast<uint32_t>(tokens_), root_ + "/files");
  server_->ClearRequests(token.name);
  ++tokens_;
  return token.name;
}

std::string SimFixture::CodeText(const std::vector<uint8_t> &seed) {
  auto a = kr460sim::CustomerCodeForSeed(seed);
  char buf[9];
  snprintf(buf, sizeof buf, "%02X%02X%02X%02X", a[3], a[2], a[1], a[0]);
  return buf;
}

void SimFixture::OpenVerified(bool user, bool dev) {
  ASSERT_EQ(app_->Open(), 0);
  if (user) {
    ASSERT_EQ(app_->VerifyPIN(0, kUserPin), 0);
  }
  if (dev) {
    ASSERT_EQ(app_->VerifyPIN(1, kDevPin), 0);
  }
  ClearLog();
}

std::vector<kr460sim::RequestRecord> SimFixture::Log(const std::string &token) const {
  return server_->Requests(token);
}

std::vector<std::vector<uint8_t>> SimFixture::DataOf(uint8_t ins, const std::string &token) const {
  std::vector<std::vector<uint8_t>> out;
  for (const auto &r : server_->Requests(token))
    if (r.ins == ins) out.emplace_back(r.message.begin() + 6, r.message.end());
  return out;
}

void SimFixture::ClearLog(const std::string &token) { server_->ClearRequests(token); }

void SimFixture::SetCodepage(const char *codepage) {
  if (codepage == nullptr || *codepage == '\0')
    unsetenv("KR460_CODEPAGE");
  else
    setenv("KR460_CODEPAGE", codepage, 1);
}

}  // namespace kr460::apptest

/*
 * Sets up simulated tokens and one control object for each test, and shows what the tokens
 * received. AddToken plugs in and issues a token, OpenVerified brings the control to the wanted
 * state, and Log and DataOf read the requests the server recorded. The token count tokens_
 * supplies both the name and the index of the next token.
 */
#include "tests/appcontrol/sim_fixture.h"

#include <stdlib.h>

#include "kr460/kr460.h"
#include "tests/support/issue_token.h"

namespace kr460::apptest {
namespace {

// Issues the token at `index` with the simulator's issuing files.
void IssueToken(uint32_t index, const std::filesystem::path &files) {
  // ASSERT_EQ needs a function returning void, so this check could not stand in AddToken itself.
  const testsupport::IssueResult r = testsupport::IssueToken(index, files, kDevPin);
  ASSERT_EQ(r.rc, KR_OK) << r.step;
}

}  // namespace

std::vector<uint8_t> Bytes(const std::string &s) { return {s.begin(), s.end()}; }

void SimFixture::SetUp() {
  server_ = &world_.Serve();
  app_ = KR460App::Create();
  ASSERT_TRUE(app_.has_value());
}

void SimFixture::TearDown() {
  // The module's token state outlives the test: leave it closed.
  if (app_) app_->Close();
  app_.reset();
  // The environment belongs to the process, so a code page left set would carry over into later
  // tests.
  unsetenv("KR460_CODEPAGE");
}

std::string SimFixture::AddToken(const std::vector<uint8_t> &seed) {
  std::string name = "t";
  name += std::to_string(tokens_);
  kr460sim::TokenSpec token = testsupport::SimWorld::Token(name, static_cast<uint8_t>(tokens_));
  token.customer_seed = seed;
  world_.PlugNewToken(token);
  IssueToken(static_cast<uint32_t>(tokens_), world_.files());
  // Issuing exchanges requests too; dropping them lets a test expect an empty log right after
  // AddToken.
  server_->ClearRequests(token.name);
  ++tokens_;
  return token.name;
}

std::string SimFixture::CodeText(const std::vector<uint8_t> &seed) {
  auto a = kr460sim::CustomerCodeForSeed(seed);
  char buf[9];
  // Last byte first: 01 02 03 04 becomes "04030201".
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
  // Opening and verifying leave requests behind; clearing them here means the log of "t0" holds
  // only what the test does next.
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

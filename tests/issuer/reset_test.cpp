// ResetPIN against the simulator: the erase and the new root, nothing else
// after the verification, and the failures of either.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "tests/issuer/issuer_fixture.h"
#include "tests/issuer/relay.h"

namespace fs = std::filesystem;

namespace kr460::issuertest {
namespace {

constexpr Outcome kDone{S_OK, 0};

std::vector<uint8_t> AfterVerify(const std::vector<uint8_t> &ins) {
  auto at = std::find(ins.begin(), ins.end(), kInsVerify);
  EXPECT_NE(at, ins.end());
  return at == ins.end() ? std::vector<uint8_t>{} : std::vector<uint8_t>(at + 1, ins.end());
}

using ResetPin = IssuerFixture;

TEST_F(ResetPin, ErasesThenRecreatesAnEmptyRootAndNothingElse) {
  // A blank token is reset all the same; an issued one ends blank.
  EXPECT_EQ(Reset(kDevPin), kDone);
  ASSERT_EQ(Init(kDevPin), kDone);
  server_->ClearRequests("t0");
  EXPECT_EQ(Reset(kDevPin), kDone);
  EXPECT_EQ(AfterVerify(Ins()), (std::vector<uint8_t>{kInsErase, kInsCreateDir}));
  EXPECT_EQ(DataOf(kInsErase), std::vector<std::vector<uint8_t>>{{}});
  EXPECT_EQ(DataOf(kInsCreateDir), (std::vector<std::vector<uint8_t>>{{0x00, 0x3F, 0, 0, 0}}));
  EXPECT_TRUE(messages_.empty());

  // The files are gone: issuing again creates every one of them afresh.
  server_->ClearRequests("t0");
  loads_.clear();
  ASSERT_EQ(Init(kDevPin), kDone);
  EXPECT_EQ(CreatedFiles(), FirstIds(8));
  EXPECT_EQ(loads_.size(), 8u);
}

TEST_F(ResetPin, SharesTheOpeningChecksOfTheIssue) {
  struct Case {
    const char *pin;
    bool two_tokens;
    int32_t status;
    size_t messages;
  } cases[] = {{kDevPin, true, -12, 1},
               {nullptr, false, -4, 0},
               {"abcdefghijklmnopqrstuvw", false, -11, 1},
               {"xbcdefghijklmnopqrstuvwx", false, -5, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.status);
    if (c.two_tokens) AddToken("t1");
    server_->ClearRequests("t0");
    messages_.clear();
    EXPECT_EQ(Reset(c.pin), (Outcome{S_FALSE, c.status}));
    EXPECT_EQ(messages_.size(), c.messages);
    std::vector<uint8_t> ins = Ins();
    EXPECT_EQ(std::count(ins.begin(), ins.end(), kInsErase), 0);
    EXPECT_EQ(std::count(ins.begin(), ins.end(), kInsVerify), c.status == -5 ? 1 : 0);
    if (c.two_tokens) {
      EXPECT_TRUE(ins.empty());
      server_->Unplug("t1");
    }
  }
}

// The token's answer to the erase, or to the new root, arrives garbled: the
// relay arms the simulator's fault as soon as the request before it has
// been answered.
TEST_F(ResetPin, AFailedEraseOrRootCreationEndsTheCall) {
  struct Case {
    const char *token;
    uint8_t answered;  // the request after whose answer the fault is armed
    int32_t status;
    std::vector<uint8_t> after_verify;
    Outcome next;  // a second reset: the erase stayed done, the token was closed
  } cases[] = {{"r15", kInsVerify, -15, {kInsErase}, {S_FALSE, -3}},
               {"r16", kInsErase, -16, {kInsErase, kInsCreateDir}, kDone}};
  const fs::path relay_dir = root_ / "relay";
  setenv("KR460_SIM_DIR", relay_dir.c_str(), 1);
  server_->Unplug("t0");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.status);
    AddToken(c.token);
    std::atomic<bool> armed{false};
    Relay relay(sim_dir_ / (std::string(c.token) + ".sock"),
                relay_dir / (std::string(c.token) + ".sock"), [&] {
                  if (armed) return;
                  std::vector<kr460sim::RequestRecord> log = server_->Requests(c.token);
                  if (!log.empty() && log.back().ins == c.answered) {
                    server_->InjectFault(c.token, {kr460sim::FaultKind::kChunkLengthOver58});
                    armed = true;
                  }
                });
    armed = true;
    ASSERT_EQ(Init(kDevPin), kDone);  // something to erase
    server_->ClearRequests(c.token);
    armed = false;
    EXPECT_EQ(Reset(kDevPin), (Outcome{S_FALSE, c.status}));
    EXPECT_TRUE(armed);
    EXPECT_EQ(AfterVerify(Ins(c.token)), c.after_verify);
    EXPECT_TRUE(messages_.empty());
    EXPECT_EQ(Reset(kDevPin), c.next);
    server_->Unplug(c.token);
  }
}

}  // namespace
}  // namespace kr460::issuertest

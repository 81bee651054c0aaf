// Faults, for both forms (flow_form.h): the session key and a session block
// the open must refuse, answers that break the report format, answers that
// come late or never, and a token pulled out while an exchange runs. A
// failed exchange ends with 0xF0000003 within the time limit, and the next
// one is not misled by what it left behind. Included by one test file of
// each form, after the form's fixture, which instantiates them.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "kr460/kr460.h"
#include "tests/flow/flow_form.h"
#include "tokenlib/device_table.h"

namespace kr460::testing {

template <typename Form>
class FaultFlow : public Form {
 protected:
  void SetUp() override {
    Form::SetUp();
    ASSERT_NO_FATAL_FAILURE(this->CreateToken("t1", 0x11));
    ASSERT_NO_FATAL_FAILURE(this->ServeWithFaults());
  }
};

TYPED_TEST_SUITE_P(FaultFlow);

TYPED_TEST_P(FaultFlow, SessionKeyIsRecoveredWithTheBuiltInKeyAfterAClearRequest) {
  KRContext ctx = OpenFirstToken();
  const auto &entry = tokenlib::Table().entries[ctx.index];
  EXPECT_EQ(this->SessionKeyHex("t1"), Hex(entry.session_key, 8));
  // The session-key request went out in clear and was the first request.
  const FlowRequest first = this->FirstRequest("t1");
  EXPECT_EQ(first.ins, 0x47);
  EXPECT_EQ(first.message, "0047474B0000");
  EXPECT_EQ(KRCloseToken(&ctx), KR_OK);
}

TYPED_TEST_P(FaultFlow, SessionBlockNotBelowTheModulusFailsTheOpen) {
  std::vector<KRContext> found;
  ASSERT_EQ(ScanTokens(&found), KR_OK);
  const auto &entry = tokenlib::Table().entries[found[0].index];
  uint8_t before[8];
  std::memcpy(before, entry.session_key, 8);
  ASSERT_NO_FATAL_FAILURE(this->Inject("t1", "session_block"));
  EXPECT_EQ(KROpenToken(&found[0]), KR_ERR_RSA_RANGE);
  EXPECT_EQ(std::memcmp(entry.session_key, before, 8), 0);  // no key taken from it
  // The entry stays open with its handles; closing releases them.
  EXPECT_EQ(KROpenToken(&found[0]), KR_ERR_ALREADY_OPEN);
  EXPECT_EQ(KRCloseToken(&found[0]), KR_OK);
  EXPECT_EQ(KROpenToken(&found[0]), KR_OK);
  EXPECT_EQ(KRCloseToken(&found[0]), KR_OK);
}

// Answers that break the report format fail the exchange; the next one
// flushes what is left and works.
TYPED_TEST_P(FaultFlow, MalformedReportsFailAndTheNextExchangeRecovers) {
  this->Setting("KR460_TIMEOUT_MS", "300");  // what a dropped answer costs
  KRContext ctx = OpenFirstToken();
  uint8_t info[38];
  ASSERT_EQ(KRGetTokenInfo(&ctx, info), KR_OK);
  for (const char *kind : {"offset1024", "length59", "drop"}) {
    SCOPED_TRACE(kind);
    ASSERT_NO_FATAL_FAILURE(this->Inject("t1", kind));
    uint8_t again[38];
    EXPECT_EQ(KRGetTokenInfo(&ctx, again), KR_ERR_COMMUNICATION);
    EXPECT_EQ(KRGetTokenInfo(&ctx, again), KR_OK) << "the next exchange recovers";
    EXPECT_EQ(std::memcmp(info, again, sizeof info), 0);
  }
  // A status word split over the last two reports is still a status word.
  ASSERT_NO_FATAL_FAILURE(this->Inject("t1", "short_last"));
  uint8_t again[38];
  EXPECT_EQ(KRGetTokenInfo(&ctx, again), KR_OK);
  EXPECT_EQ(std::memcmp(info, again, sizeof info), 0);
  EXPECT_EQ(KRCloseToken(&ctx), KR_OK);
}

TYPED_TEST_P(FaultFlow, ExchangesFailWithinTheTimeLimit) {
  using Clock = std::chrono::steady_clock;
  this->Setting("KR460_TIMEOUT_MS", "200");
  struct Case {
    const char *name;
    const char *kind;
    unsigned param;
    bool token_stays;  // false: the token is gone afterwards
  };
  const Case cases[] = {
      {"no answer", "drop", 0, true},
      {"an answer later than the time limit", "delay", TypeParam::kLateAnswerMs, true},
      {"unplugged as the request completes", "unplug_mid", 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    KRContext ctx = OpenFirstToken();
    uint8_t info[38];
    ASSERT_NO_FATAL_FAILURE(this->Inject("t1", c.kind, c.param));
    const auto start = Clock::now();
    EXPECT_EQ(KRGetTokenInfo(&ctx, info), KR_ERR_COMMUNICATION);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2000)) << "within the time limit";
    if (c.token_stays) {
      // Once the late answer has arrived, the next exchange flushes it first.
      ASSERT_NO_FATAL_FAILURE(this->AwaitAnswered("t1"));
      uint8_t cc[4];
      EXPECT_EQ(KRQueryCC(&ctx, cc), KR_OK);
      EXPECT_EQ(static_cast<uint32_t>(cc[0] | cc[1] << 8 | cc[2] << 16 | cc[3] << 24),
                ctx.cc_value);
      EXPECT_EQ(KRGetTokenInfo(&ctx, info), KR_OK);
      EXPECT_EQ(info[26], 0x11);
    } else {
      // Nothing left to flush from: the input of a vanished device.
      EXPECT_EQ(KRGetTokenInfo(&ctx, info), KR_ERR_FLUSH_FAILED);
      ASSERT_NO_FATAL_FAILURE(this->Plug("t1"));
    }
    EXPECT_EQ(KRCloseToken(&ctx), KR_OK);
  }
}

// Pulled out after the first report of the two-report session-key answer,
// with a time limit of an hour: only noticing the disconnection ends it.
TYPED_TEST_P(FaultFlow, UnplugInTheMiddleOfAResponseFailsAtOnce) {
  this->Setting("KR460_TIMEOUT_MS", "3600000");
  std::vector<KRContext> found;
  ASSERT_EQ(ScanTokens(&found), KR_OK);
  ASSERT_NO_FATAL_FAILURE(this->Inject("t1", "unplug_mid", 1));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(KROpenToken(&found[0]), KR_ERR_COMMUNICATION);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(KRCloseToken(&found[0]), KR_OK);
}

REGISTER_TYPED_TEST_SUITE_P(FaultFlow, SessionKeyIsRecoveredWithTheBuiltInKeyAfterAClearRequest,
                            SessionBlockNotBelowTheModulusFailsTheOpen,
                            MalformedReportsFailAndTheNextExchangeRecovers,
                            ExchangesFailWithinTheTimeLimit,
                            UnplugInTheMiddleOfAResponseFailsAtOnce);

}  // namespace kr460::testing

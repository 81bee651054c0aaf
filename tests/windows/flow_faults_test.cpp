// The library under Wine against the simulator's engine in win_fault_peer:
// the session key, answers that break the report format, answers that come
// late or never, and a token pulled out in the middle of an exchange.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "tests/windows/win_flow.h"
#include "tokenlib/device_table.h"

namespace kr460::testing {
namespace {

using Clock = std::chrono::steady_clock;

std::string Hex(const uint8_t *p, std::size_t n) {
  std::string s;
  char b[3];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02X", p[i]);
    s += b;
  }
  return s;
}

class WinFaults : public WinFlow {
 protected:
  void SetUp() override {
    WinFlow::SetUp();
    ASSERT_NO_FATAL_FAILURE(CreateToken("t1", 0x11));
    ASSERT_NO_FATAL_FAILURE(ServeWithFaults());
  }
  void Inject(const std::string &kind, unsigned param = 0) {
    ASSERT_EQ(Control("fault t1 " + kind + " " + std::to_string(param) + " 1"), "ok");
  }
};

TEST_F(WinFaults, SessionKeyIsRecoveredWithTheBuiltInKeyAfterAClearRequest) {
  KRContext ctx = OpenFirst();
  const auto &entry = tokenlib::Table().entries[ctx.index];
  EXPECT_EQ(Control("session_key t1"), "ok " + Hex(entry.session_key, 8));
  EXPECT_EQ(Control("first_request t1"), "ok 0047474B0000") << "the first request, in clear";
  EXPECT_EQ(KRCloseToken(&ctx), KR_OK);
}

TEST_F(WinFaults, SessionBlockNotBelowTheModulusFailsTheOpen) {
  std::vector<KRContext> found;
  ASSERT_EQ(Scan(&found), KR_OK);
  const auto &entry = tokenlib::Table().entries[found[0].index];
  uint8_t before[8];
  std::memcpy(before, entry.session_key, 8);
  Inject("session_block");
  EXPECT_EQ(KROpenToken(&found[0]), KR_ERR_RSA_RANGE);
  EXPECT_EQ(std::memcmp(entry.session_key, before, 8), 0);  // no key taken from it
  EXPECT_EQ(KROpenToken(&found[0]), KR_ERR_ALREADY_OPEN);   // open with its handles
  EXPECT_EQ(KRCloseToken(&found[0]), KR_OK);
  EXPECT_EQ(KROpenToken(&found[0]), KR_OK);
  EXPECT_EQ(KRCloseToken(&found[0]), KR_OK);
}

// Answers that break the report format fail the exchange; the next one
// flushes what is left and works.
TEST_F(WinFaults, MalformedReportsFailAndTheNextExchangeRecovers) {
  SetEnv("KR460_TIMEOUT_MS", "300");  // what a dropped answer costs
  KRContext ctx = OpenFirst();
  uint8_t info[38];
  ASSERT_EQ(KRGetTokenInfo(&ctx, info), KR_OK);
  const char *kinds[] = {"offset1024", "length59", "drop"};
  for (const char *kind : kinds) {
    SCOPED_TRACE(kind);
    ASSERT_NO_FATAL_FAILURE(Inject(kind));
    uint8_t again[38];
    EXPECT_EQ(KRGetTokenInfo(&ctx, again), KR_ERR_COMMUNICATION);
    EXPECT_EQ(KRGetTokenInfo(&ctx, again), KR_OK) << "the next exchange recovers";
    EXPECT_EQ(std::memcmp(info, again, sizeof info), 0);
  }
  // A status word split over the last two reports is still a status word.
  ASSERT_NO_FATAL_FAILURE(Inject("short_last"));
  uint8_t again[38];
  EXPECT_EQ(KRGetTokenInfo(&ctx, again), KR_OK);
  EXPECT_EQ(std::memcmp(info, again, sizeof info), 0);
  EXPECT_EQ(KRCloseToken(&ctx), KR_OK);
}

TEST_F(WinFaults, ExchangesFailWithinTheTimeLimit) {
  SetEnv("KR460_TIMEOUT_MS", "200");
  struct Case {
    const char *name;
    const char *kind;
    unsigned param;
    bool token_stays;
  };
  const Case cases[] = {
      {"no answer", "drop", 0, true},
      {"an answer later than the time limit", "delay", 600, true},
      {"unplugged as the request completes", "unplug_mid", 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    KRContext ctx = OpenFirst();
    uint8_t info[38];
    ASSERT_NO_FATAL_FAILURE(Inject(c.kind, c.param));
    const auto start = Clock::now();
    EXPECT_EQ(KRGetTokenInfo(&ctx, info), KR_ERR_COMMUNICATION);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2000)) << "within the time limit";
    if (c.token_stays) {
      std::this_thread::sleep_for(std::chrono::milliseconds(800));  // a late answer arrives
      uint8_t cc[4];
      EXPECT_EQ(KRQueryCC(&ctx, cc), KR_OK);
      EXPECT_EQ(static_cast<uint32_t>(cc[0] | cc[1] << 8 | cc[2] << 16 | cc[3] << 24),
                ctx.cc_value);
      EXPECT_EQ(KRGetTokenInfo(&ctx, info), KR_OK);
      EXPECT_EQ(info[26], 0x11);
    } else {
      // Nothing left to flush from: the input of a vanished device.
      EXPECT_EQ(KRGetTokenInfo(&ctx, info), KR_ERR_FLUSH_FAILED);
      ASSERT_NO_FATAL_FAILURE(Plug("t1"));
    }
    EXPECT_EQ(KRCloseToken(&ctx), KR_OK);
  }
}

// Pulled out after the first report of the two-report session-key answer,
// with a time limit of an hour: only noticing the disconnection ends it.
TEST_F(WinFaults, UnplugInTheMiddleOfAResponseFailsAtOnce) {
  SetEnv("KR460_TIMEOUT_MS", "3600000");
  std::vector<KRContext> found;
  ASSERT_EQ(Scan(&found), KR_OK);
  ASSERT_NO_FATAL_FAILURE(Inject("unplug_mid", 1));
  const auto start = Clock::now();
  EXPECT_EQ(KROpenToken(&found[0]), KR_ERR_COMMUNICATION);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(KRCloseToken(&found[0]), KR_OK);
}

}  // namespace
}  // namespace kr460::testing

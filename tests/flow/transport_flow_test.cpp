// A token that stops answering, answers late or is pulled out while an
// exchange runs: the exchange fails with 0xF0000003 within the time limit,
// and the next one is not misled by what the failed one left behind.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "tests/flow/sim_flow.h"

namespace kr460::testing {
namespace {

using kr460sim::Fault;
using kr460sim::FaultKind;

struct FaultCase {
  const char *name;
  Fault fault;
  bool token_stays;  // false: the token is gone afterwards
};

TEST_F(SimFlow, ExchangesFailWithinTheTimeLimit) {
  setenv("KR460_TIMEOUT_MS", "200", 1);
  CreateToken("t1", 0x11);
  Serve();
  const FaultCase cases[] = {
      {"no answer", {FaultKind::kDropResponse}, true},
      {"an answer later than the time limit", {FaultKind::kDelayResponse, 400}, true},
      {"unplugged as the request completes", {FaultKind::kUnplugMidExchange, 0}, false},
  };
  for (const FaultCase &c : cases) {
    SCOPED_TRACE(c.name);
    if (!server().IsPlugged("t1")) server().Plug("t1");
    KRContext ctx = OpenFirst();
    uint8_t info[38];
    server().InjectFault("t1", c.fault);
    EXPECT_EQ(KRGetTokenInfo(&ctx, info), KR_ERR_COMMUNICATION);
    if (c.token_stays) {
      // Let a late answer arrive; the next exchange flushes it first.
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
      uint8_t cc[4];
      EXPECT_EQ(KRQueryCC(&ctx, cc), KR_OK);
      EXPECT_EQ(static_cast<uint32_t>(cc[0] | cc[1] << 8 | cc[2] << 16 | cc[3] << 24),
                ctx.cc_value);
      EXPECT_EQ(KRGetTokenInfo(&ctx, info), KR_OK);
      EXPECT_EQ(info[26], 0x11);
    } else {
      // Nothing left to flush from: the queue of a vanished device.
      EXPECT_EQ(KRGetTokenInfo(&ctx, info), KR_ERR_FLUSH_FAILED);
    }
    EXPECT_EQ(KRCloseToken(&ctx), KR_OK);
  }
}

// Pulled out after the first report of the two-report session-key answer,
// with a time limit of an hour: only noticing the disconnection ends it.
TEST_F(SimFlow, UnplugInTheMiddleOfAResponseFailsAtOnce) {
  setenv("KR460_TIMEOUT_MS", "3600000", 1);
  CreateToken("t1", 0x11);
  Serve();
  std::vector<KRContext> found;
  ASSERT_EQ(Scan(&found), KR_OK);
  server().InjectFault("t1", {FaultKind::kUnplugMidExchange, 1});
  EXPECT_EQ(KROpenToken(&found[0]), KR_ERR_COMMUNICATION);
  EXPECT_EQ(KRCloseToken(&found[0]), KR_OK);
}

}  // namespace
}  // namespace kr460::testing

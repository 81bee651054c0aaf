// Discovery, open and close, for both forms (flow_form.h): scans of 0, 1 and
// 2 tokens among other and refusing interfaces; the open and close states;
// re-scans; a token that vanished before the open. Included by one test
// file of each form, after the form's fixture, which instantiates them.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kr460/kr460.h"
#include "tests/flow/flow_form.h"
#include "tokenlib/device_table.h"

namespace kr460::testing {

template <typename Form>
class ScanOpenFlow : public Form {};

// Whether the form's scan opens interfaces of other IDs too (and so notes
// their refusals): a simulated interface tells its IDs only once connected
// to, while hidapi reads them without opening the device. A form whose scan
// opens only the token's interfaces says so with kOpensOnlyTokenIds.
template <typename Form>
constexpr bool OpensOtherInterfaces() {
  return !requires { Form::kOpensOnlyTokenIds; };
}

// No other result where the form opens only the token's interfaces.
inline constexpr uint32_t kSameResult = 0xFFFFFFFFu;

TYPED_TEST_SUITE_P(ScanOpenFlow);

TYPED_TEST_P(ScanOpenFlow, ScanCountsTokensAndNotesRefusals) {
  this->CreateToken("t1", 0x11);
  this->CreateToken("t2", 0x22);
  const FlowPose keyboard = {"kbd", 0x046D, 0xC31C, 0, 0};
  const FlowPose wrong_feature = {"odd", 0x096E, 0x0304, 64, 0};
  const FlowPose held = {"p1", 0x096E, 0x0304, 65, 1};
  const FlowPose denied = {"p2", 0x1050, 0x0407, 0, 2};
  struct Case {
    const char *name;
    std::vector<std::string> tokens;  // plugged
    std::vector<FlowPose> poses;      // other interfaces
    bool broken;                      // an interface file that leads nowhere
    uint32_t result;                  // of a scan with a null array
    uint32_t count;
    // The result where the form opens only the token's interfaces.
    uint32_t token_ids_only_result = kSameResult;
  };
  const Case cases[] = {
      {"nothing at all", {}, {}, false, KR_OK, 0},
      {"a keyboard", {}, {keyboard}, false, KR_OK, 0},
      {"token IDs with a 64-byte feature report", {}, {wrong_feature}, false, KR_OK, 0},
      {"an interface held by another program", {}, {held}, false, KR_ERR_SHARING, 0},
      {"an interface refusing access", {}, {denied}, false, KR_ERR_ACCESS_DENIED, 0, KR_OK},
      {"the last refusal counts",
       {},
       {held, denied},
       false,
       KR_ERR_ACCESS_DENIED,
       0,
       KR_ERR_SHARING},
      {"an interface that cannot be opened", {}, {keyboard}, true, KR_ERR_NO_DEVICE_LIST, 0},
      {"the first token", {"t1"}, {}, false, KR_ERR_BUFFER_TOO_SMALL, 1},
      {"the second token", {"t2"}, {}, false, KR_ERR_BUFFER_TOO_SMALL, 1},
      {"one token among refusing interfaces",
       {"t1"},
       {held, denied},
       false,
       KR_ERR_BUFFER_TOO_SMALL,
       1},
      {"one token among refusing and broken interfaces",
       {"t2"},
       {held, denied},
       true,
       KR_ERR_BUFFER_TOO_SMALL,
       1},
      {"two tokens and a keyboard", {"t1", "t2"}, {keyboard}, false, KR_ERR_BUFFER_TOO_SMALL, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(this->Offer(c.poses));
    for (const char *t : {"t1", "t2"}) {
      if (std::find(c.tokens.begin(), c.tokens.end(), t) == c.tokens.end()) {
        ASSERT_NO_FATAL_FAILURE(this->Unplug(t));
      }
    }
    if (c.broken) this->PutBrokenInterface("zz");

    uint32_t count = 0;
    const uint32_t result =
        OpensOtherInterfaces<TypeParam>() || c.token_ids_only_result == kSameResult
            ? c.result
            : c.token_ids_only_result;
    EXPECT_EQ(KREnumTokens(nullptr, &count), result);
    EXPECT_EQ(count, c.count);
    if (c.count > 0) {
      std::vector<KRContext> contexts(c.count + 1);
      std::memset(contexts.data(), 0xA5, contexts.size() * sizeof(KRContext));
      count = static_cast<uint32_t>(contexts.size());
      EXPECT_EQ(KREnumTokens(contexts.data(), &count), KR_OK);
      EXPECT_EQ(count, c.count);
      KRContext zero_but_index;
      std::memset(&zero_but_index, 0, sizeof zero_but_index);
      for (uint32_t i = 0; i < c.count; ++i) {
        zero_but_index.index = i;
        EXPECT_EQ(std::memcmp(&contexts[i], &zero_but_index, sizeof(KRContext)), 0);
      }
      EXPECT_EQ(contexts[c.count].index, 0xA5A5A5A5u);  // beyond the count: untouched
      // The table follows the listing: tokens in file name order.
      for (uint32_t i = 0; i < c.count; ++i) {
        EXPECT_STREQ(tokenlib::Table().entries[i].path, this->DevicePath(c.tokens[i]).c_str());
        EXPECT_EQ(KROpenToken(&contexts[i]), KR_OK);
        EXPECT_EQ(contexts[i].serial[0], c.tokens[i] == "t1" ? 0x11 : 0x22);
        EXPECT_EQ(KRCloseToken(&contexts[i]), KR_OK);
      }
    }
    this->Withdraw();
  }
}

TYPED_TEST_P(ScanOpenFlow, ArrayTooSmallIsLeftUntouched) {
  this->CreateToken("t1", 0x11);
  this->CreateToken("t2", 0x22);
  ASSERT_NO_FATAL_FAILURE(this->Serve());
  KRContext one;
  std::memset(&one, 0x5A, sizeof one);
  uint32_t count = 1;
  EXPECT_EQ(KREnumTokens(&one, &count), KR_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(one.index, 0x5A5A5A5Au);
}

TYPED_TEST_P(ScanOpenFlow, OpenAndCloseStates) {
  this->CreateToken("t1", 0x11);
  ASSERT_NO_FATAL_FAILURE(this->Serve());
  std::vector<KRContext> found;
  ASSERT_EQ(ScanTokens(&found), KR_OK);
  ASSERT_EQ(found.size(), 1u);
  KRContext &ctx = found[0];
  uint8_t info[38];
  EXPECT_EQ(KRGetTokenInfo(&ctx, info), KR_ERR_CONTEXT);  // found, not open
  EXPECT_EQ(KRCloseToken(&ctx), KR_ERR_CONTEXT);

  ASSERT_EQ(KROpenToken(&ctx), KR_OK);
  EXPECT_NE(ctx.device, 0u);
  EXPECT_EQ(ctx.data_length, 16u);
  EXPECT_EQ(ctx.info, 0x0120u);
  const uint8_t serial[8] = {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11};
  EXPECT_EQ(std::memcmp(ctx.serial, serial, 8), 0);
  EXPECT_EQ(ctx.cc_value, TypeParam::FreshCustomerCode());
  ASSERT_EQ(KRGetTokenInfo(&ctx, info), KR_OK);
  EXPECT_EQ(std::memcmp(info + 26, serial, 8), 0);
  EXPECT_EQ(std::memcmp(info + 4, ctx.device_data, 16), 0);

  EXPECT_EQ(KROpenToken(&ctx), KR_ERR_ALREADY_OPEN);
  // The second open left the lock in place: commands still run.
  EXPECT_EQ(KRGetTokenInfo(&ctx, info), KR_OK);
  EXPECT_EQ(KRCloseToken(&ctx), KR_OK);
  EXPECT_EQ(ctx.device, 0u);
  EXPECT_EQ(KRCloseToken(&ctx), KR_ERR_CONTEXT);
  EXPECT_EQ(KRGetTokenInfo(&ctx, info), KR_ERR_CONTEXT);
  // Closed entries open again.
  EXPECT_EQ(KROpenToken(&ctx), KR_OK);
  EXPECT_EQ(KRCloseToken(&ctx), KR_OK);

  KRContext beyond{};
  beyond.index = 128;
  EXPECT_EQ(KROpenToken(&beyond), KR_ERR_CONTEXT);
  EXPECT_EQ(KRCloseToken(&beyond), KR_ERR_CONTEXT);
}

TYPED_TEST_P(ScanOpenFlow, RescanTurnsOpenEntriesBackToClosed) {
  this->CreateToken("t1", 0x11);
  ASSERT_NO_FATAL_FAILURE(this->Serve());
  KRContext old = OpenFirstToken();
  std::vector<KRContext> fresh;
  ASSERT_EQ(ScanTokens(&fresh), KR_OK);
  uint8_t info[38];
  EXPECT_EQ(KRGetTokenInfo(&old, info), KR_ERR_CONTEXT);
  EXPECT_EQ(KRCloseToken(&old), KR_ERR_CONTEXT);
  // The re-scan released the old connection and lock: a fresh open works.
  ASSERT_EQ(KROpenToken(&fresh[0]), KR_OK);
  EXPECT_EQ(KRGetTokenInfo(&fresh[0], info), KR_OK);
  EXPECT_EQ(KRCloseToken(&fresh[0]), KR_OK);
}

TYPED_TEST_P(ScanOpenFlow, TokenRemovedBetweenScanAndOpen) {
  this->CreateToken("t1", 0x11);
  ASSERT_NO_FATAL_FAILURE(this->Serve());
  std::vector<KRContext> found;
  ASSERT_EQ(ScanTokens(&found), KR_OK);
  ASSERT_NO_FATAL_FAILURE(this->Unplug("t1"));
  EXPECT_EQ(KROpenToken(&found[0]), KR_ERR_NOT_CONNECTED);
  EXPECT_EQ(KRCloseToken(&found[0]), KR_ERR_CONTEXT);  // the open flag stayed clear
  ASSERT_NO_FATAL_FAILURE(this->Plug("t1"));
  // Plugged in again the interface has a new session key (and under Wine a
  // new port and secret in its file); the entry's path still leads to it.
  EXPECT_EQ(KROpenToken(&found[0]), KR_OK);
  EXPECT_EQ(KRCloseToken(&found[0]), KR_OK);
}

REGISTER_TYPED_TEST_SUITE_P(ScanOpenFlow, ScanCountsTokensAndNotesRefusals,
                            ArrayTooSmallIsLeftUntouched, OpenAndCloseStates,
                            RescanTurnsOpenEntriesBackToClosed, TokenRemovedBetweenScanAndOpen);

}  // namespace kr460::testing

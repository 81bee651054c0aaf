// Discovery, open and close against the simulator: scans with tokens, other
// interfaces and refusing ones; the open and close states; re-scans; the
// session key; a token that vanished before the open.
#include <gtest/gtest.h>
#include <hidapi.h>

#include <cstring>
#include <fstream>

#include "tests/flow/sim_flow.h"
#include "tokenlib/device_table.h"

namespace kr460::testing {
namespace {

struct PoseCase {
  const char *name;
  uint16_t vendor_id, product_id, feature;
  uint8_t status;
};

struct ScanCase {
  const char *name;
  std::vector<std::string> tokens;  // plugged tokens
  std::vector<PoseCase> poses;      // other interfaces
  bool broken_socket;               // a "*.sock" that is no socket
  uint32_t result;                  // of a scan with a null array
  uint32_t count;
};

TEST_F(SimFlow, ScanCountsTokensAndNotesRefusals) {
  CreateToken("t1", 0x11);
  CreateToken("t2", 0x22);
  Serve();
  const PoseCase keyboard = {"kbd", 0x046D, 0xC31C, 0, 0};
  const PoseCase wrong_feature = {"odd", 0x096E, 0x0304, 64, 0};
  const PoseCase held = {"p1", 0x096E, 0x0304, 65, 1};
  const PoseCase denied = {"p2", 0x1050, 0x0407, 0, 2};
  const ScanCase cases[] = {
      {"nothing at all", {}, {}, false, KR_OK, 0},
      {"a keyboard", {}, {keyboard}, false, KR_OK, 0},
      {"token IDs with a 64-byte feature report", {}, {wrong_feature}, false, KR_OK, 0},
      {"an interface held by another program", {}, {held}, false, KR_ERR_SHARING, 0},
      {"an interface refusing access", {}, {denied}, false, KR_ERR_ACCESS_DENIED, 0},
      {"the last refusal counts", {}, {held, denied}, false, KR_ERR_ACCESS_DENIED, 0},
      {"an interface that cannot be opened", {}, {keyboard}, true, KR_ERR_NO_DEVICE_LIST, 0},
      {"one token", {"t1"}, {}, false, KR_ERR_BUFFER_TOO_SMALL, 1},
      {"one token among refusing interfaces",
       {"t2"},
       {held, denied},
       true,
       KR_ERR_BUFFER_TOO_SMALL,
       1},
      {"two tokens and a keyboard", {"t1", "t2"}, {keyboard}, false, KR_ERR_BUFFER_TOO_SMALL, 2},
  };
  for (const ScanCase &c : cases) {
    SCOPED_TRACE(c.name);
    for (const char *t : {"t1", "t2"}) server().Unplug(t);
    for (const std::string &t : c.tokens) server().Plug(t);
    for (const PoseCase &p : c.poses)
      server().Pose({p.name, p.vendor_id, p.product_id, p.feature, p.status});
    const std::string broken = sim_dir_ + "/zz.sock";
    if (c.broken_socket) std::ofstream(broken) << "x";

    uint32_t count = 0;
    EXPECT_EQ(KREnumTokens(nullptr, &count), c.result);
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
      // The table follows the listing: tokens in socket name order.
      for (uint32_t i = 0; i < c.count; ++i) {
        EXPECT_EQ(KROpenToken(&contexts[i]), KR_OK);
        EXPECT_EQ(contexts[i].serial[0], c.tokens[i] == "t1" ? 0x11 : 0x22);
        EXPECT_EQ(KRCloseToken(&contexts[i]), KR_OK);
      }
    }
    for (const PoseCase &p : c.poses) server().RemovePose(p.name);
    std::filesystem::remove(broken);
  }
}

TEST_F(SimFlow, ArrayTooSmallIsLeftUntouched) {
  CreateToken("t1", 0x11);
  CreateToken("t2", 0x22);
  Serve();
  KRContext one;
  std::memset(&one, 0x5A, sizeof one);
  uint32_t count = 1;
  EXPECT_EQ(KREnumTokens(&one, &count), KR_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(one.index, 0x5A5A5A5Au);
}

TEST_F(SimFlow, OpenAndCloseStates) {
  CreateToken("t1", 0x11);
  Serve();
  std::vector<KRContext> found;
  ASSERT_EQ(Scan(&found), KR_OK);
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
  const auto cc = kr460sim::CustomerCodeForSeed({});
  EXPECT_EQ(ctx.cc_value,
            uint32_t{cc[0]} | uint32_t{cc[1]} << 8 | uint32_t{cc[2]} << 16 | uint32_t{cc[3]} << 24);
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

TEST_F(SimFlow, SessionKeyIsRecoveredWithTheBuiltInKey) {
  CreateToken("t1", 0x11);
  Serve();
  KRContext ctx = OpenFirst();
  const auto expected = server().SessionKey("t1");
  const auto &entry = tokenlib::Table().entries[ctx.index];
  EXPECT_EQ(std::memcmp(entry.session_key, expected.data(), 8), 0);
  // The session-key request went out in clear and was the first request.
  const auto requests = server().Requests("t1");
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].ins, 0x47);
  EXPECT_EQ(requests[0].message, (std::vector<uint8_t>{0x00, 0x47, 0x47, 0x4B, 0x00, 0x00}));
  EXPECT_EQ(KRCloseToken(&ctx), KR_OK);
}

TEST_F(SimFlow, SessionBlockNotBelowTheModulusFailsTheOpen) {
  CreateToken("t1", 0x11);
  Serve();
  std::vector<KRContext> found;
  ASSERT_EQ(Scan(&found), KR_OK);
  auto &entry = tokenlib::Table().entries[found[0].index];
  uint8_t before[8];
  std::memcpy(before, entry.session_key, 8);
  server().InjectFault("t1", {kr460sim::FaultKind::kSessionBlockNotBelowModulus});
  EXPECT_EQ(KROpenToken(&found[0]), KR_ERR_RSA_RANGE);
  EXPECT_EQ(std::memcmp(entry.session_key, before, 8), 0);  // no key taken from it
  // The entry stays open with its handles; closing releases them.
  EXPECT_EQ(KROpenToken(&found[0]), KR_ERR_ALREADY_OPEN);
  EXPECT_EQ(KRCloseToken(&found[0]), KR_OK);
  EXPECT_EQ(KROpenToken(&found[0]), KR_OK);
  EXPECT_EQ(KRCloseToken(&found[0]), KR_OK);
}

TEST_F(SimFlow, RescanTurnsOpenEntriesBackToClosed) {
  CreateToken("t1", 0x11);
  Serve();
  KRContext old = OpenFirst();
  std::vector<KRContext> fresh;
  ASSERT_EQ(Scan(&fresh), KR_OK);
  uint8_t info[38];
  EXPECT_EQ(KRGetTokenInfo(&old, info), KR_ERR_CONTEXT);
  EXPECT_EQ(KRCloseToken(&old), KR_ERR_CONTEXT);
  // The re-scan released the old connection and lock: a fresh open works.
  ASSERT_EQ(KROpenToken(&fresh[0]), KR_OK);
  EXPECT_EQ(KRGetTokenInfo(&fresh[0], info), KR_OK);
  EXPECT_EQ(KRCloseToken(&fresh[0]), KR_OK);
}

TEST_F(SimFlow, TokenRemovedBetweenScanAndOpen) {
  CreateToken("t1", 0x11);
  Serve();
  std::vector<KRContext> found;
  ASSERT_EQ(Scan(&found), KR_OK);
  server().Unplug("t1");
  EXPECT_EQ(KROpenToken(&found[0]), KR_ERR_NOT_CONNECTED);
  EXPECT_EQ(KRCloseToken(&found[0]), KR_ERR_CONTEXT);  // the open flag stayed clear
  server().Plug("t1");
  EXPECT_EQ(KROpenToken(&found[0]), KR_OK);
  EXPECT_EQ(KRCloseToken(&found[0]), KR_OK);
}

// A sim directory that others may write to is not listed: the scan notes
// "access denied" and says why, and connects to none of its sockets.
TEST_F(SimFlow, ARefusedSimDirectoryIsNotedAndNamed) {
  CreateToken("t1", 0x11);
  Serve();
  ASSERT_EQ(chmod(sim_dir_.c_str(), 0777), 0);
  uint32_t count = 7;
  EXPECT_EQ(KREnumTokens(nullptr, &count), KR_ERR_ACCESS_DENIED);
  EXPECT_EQ(count, 0u);
  const std::string why = KRGetLastSettingsError();
  EXPECT_NE(why.find("the sim directory " + sim_dir_ + " is writable by group or others"),
            std::string::npos)
      << why;
  EXPECT_TRUE(server().Requests("t1").empty());
  ASSERT_EQ(chmod(sim_dir_.c_str(), 0755), 0);
  EXPECT_EQ(KREnumTokens(nullptr, &count), KR_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 1u);
  EXPECT_STREQ(KRGetLastSettingsError(), "");
}

// The hid backend on a machine without tokens: nothing found, nothing noted.
// Only run where hidapi lists no KR460 interface, so no real token is touched.
TEST_F(SimFlow, HidBackendWithoutTokensFindsNone) {
  if (hid_init() == 0) {
    hid_device_info *tokens = hid_enumerate(0x096E, 0x0304);
    const bool attached = tokens != nullptr;
    hid_free_enumeration(tokens);
    if (attached) GTEST_SKIP() << "a KR460 token is attached; this test leaves it alone";
  }
  setenv("KR460_BACKENDS", "hid", 1);
  uint32_t count = 7;
  EXPECT_EQ(KREnumTokens(nullptr, &count), KR_OK);
  EXPECT_EQ(count, 0u);
}

}  // namespace
}  // namespace kr460::testing

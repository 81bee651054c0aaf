// Discovery, open and close under Wine against the Linux `kr460-sim serve
// --tcp`: scans of 0, 1 and 2 tokens among other and refusing interfaces,
// the open and close states, re-scans, a token pulled out before the open,
// and a device path too long for a lock name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "tests/windows/win_flow.h"
#include "tokenlib/device_table.h"

namespace kr460::testing {
namespace {

// A fresh token's customer code, E3 B0 C4 42, first byte least significant.
constexpr uint32_t kFreshCustomerCode = 0x42C4B0E3;

TEST_F(WinFlow, ScanCountsTokensAndNotesRefusals) {
  CreateToken("t1", 0x11);
  CreateToken("t2", 0x22);
  const std::string keyboard = "kbd,0x046D,0xC31C,0,0";
  const std::string wrong_feature = "odd,0x096E,0x0304,64,0";
  const std::string held = "p1,0x096E,0x0304,65,1";
  const std::string denied = "p2,0x1050,0x0407,0,2";
  struct Case {
    const char *name;
    std::vector<std::string> tokens;  // plugged
    std::vector<std::string> poses;
    uint32_t result;  // of a scan with a null array
    uint32_t count;
  };
  const Case cases[] = {
      {"nothing at all", {}, {}, KR_OK, 0},
      {"a keyboard", {}, {keyboard}, KR_OK, 0},
      {"token IDs with a 64-byte feature report", {}, {wrong_feature}, KR_OK, 0},
      {"an interface held by another program", {}, {held}, KR_ERR_SHARING, 0},
      {"an interface refusing access", {}, {denied}, KR_ERR_ACCESS_DENIED, 0},
      {"the last refusal counts", {}, {held, denied}, KR_ERR_ACCESS_DENIED, 0},
      {"one token", {"t2"}, {}, KR_ERR_BUFFER_TOO_SMALL, 1},
      {"one token among refusing interfaces", {"t1"}, {held, denied}, KR_ERR_BUFFER_TOO_SMALL, 1},
      {"two tokens and a keyboard", {"t1", "t2"}, {keyboard}, KR_ERR_BUFFER_TOO_SMALL, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Serve(c.poses));
    for (const char *t : {"t1", "t2"}) {
      if (std::find(c.tokens.begin(), c.tokens.end(), t) == c.tokens.end()) {
        ASSERT_NO_FATAL_FAILURE(Unplug(t));
      }
    }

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
        // The table follows the listing: tokens in file name order.
        EXPECT_STREQ(tokenlib::Table().entries[i].path, DevicePath(c.tokens[i]).c_str());
        EXPECT_EQ(KROpenToken(&contexts[i]), KR_OK);
        EXPECT_EQ(contexts[i].serial[0], c.tokens[i] == "t1" ? 0x11 : 0x22);
        EXPECT_EQ(KRCloseToken(&contexts[i]), KR_OK);
      }
      EXPECT_EQ(contexts[c.count].index, 0xA5A5A5A5u);  // beyond the count: untouched
    }
    StopServing();
  }
}

TEST_F(WinFlow, ArrayTooSmallIsLeftUntouched) {
  CreateToken("t1", 0x11);
  CreateToken("t2", 0x22);
  ASSERT_NO_FATAL_FAILURE(Serve());
  KRContext one;
  std::memset(&one, 0x5A, sizeof one);
  uint32_t count = 1;
  EXPECT_EQ(KREnumTokens(&one, &count), KR_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(one.index, 0x5A5A5A5Au);
}

TEST_F(WinFlow, OpenAndCloseStates) {
  CreateToken("t1", 0x11);
  ASSERT_NO_FATAL_FAILURE(Serve());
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
  EXPECT_EQ(ctx.cc_value, kFreshCustomerCode);
  ASSERT_EQ(KRGetTokenInfo(&ctx, info), KR_OK);
  EXPECT_EQ(std::memcmp(info + 26, serial, 8), 0);
  EXPECT_EQ(std::memcmp(info + 4, ctx.device_data, 16), 0);

  EXPECT_EQ(KROpenToken(&ctx), KR_ERR_ALREADY_OPEN);
  EXPECT_EQ(KRGetTokenInfo(&ctx, info), KR_OK);  // the lock is still in place
  EXPECT_EQ(KRCloseToken(&ctx), KR_OK);
  EXPECT_EQ(ctx.device, 0u);
  EXPECT_EQ(KRCloseToken(&ctx), KR_ERR_CONTEXT);
  EXPECT_EQ(KRGetTokenInfo(&ctx, info), KR_ERR_CONTEXT);
  EXPECT_EQ(KROpenToken(&ctx), KR_OK);  // closed entries open again
  EXPECT_EQ(KRCloseToken(&ctx), KR_OK);

  KRContext beyond{};
  beyond.index = 128;
  EXPECT_EQ(KROpenToken(&beyond), KR_ERR_CONTEXT);
  EXPECT_EQ(KRCloseToken(&beyond), KR_ERR_CONTEXT);
}

TEST_F(WinFlow, RescanTurnsOpenEntriesBackToClosed) {
  CreateToken("t1", 0x11);
  ASSERT_NO_FATAL_FAILURE(Serve());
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

TEST_F(WinFlow, TokenRemovedBetweenScanAndOpen) {
  CreateToken("t1", 0x11);
  ASSERT_NO_FATAL_FAILURE(Serve());
  std::vector<KRContext> found;
  ASSERT_EQ(Scan(&found), KR_OK);
  ASSERT_NO_FATAL_FAILURE(Unplug("t1"));
  EXPECT_EQ(KROpenToken(&found[0]), KR_ERR_NOT_CONNECTED);
  EXPECT_EQ(KRCloseToken(&found[0]), KR_ERR_CONTEXT);  // the open flag stayed clear
  ASSERT_NO_FATAL_FAILURE(Plug("t1"));
  // Plugged in again the interface has a new port and secret in its file;
  // the entry's path still leads to it.
  EXPECT_EQ(KROpenToken(&found[0]), KR_OK);
  EXPECT_EQ(KRCloseToken(&found[0]), KR_OK);
}

// A token whose device path does not fit a mutex name (the prefix and the
// path's first 255 characters are more than MAX_PATH) cannot be driven at
// all: the open fails and leaves nothing open. The long path is a long name
// of a short sim directory, through a Unix link to its own folder (with a
// long name: a path may pass through at most 40 links), since the
// simulator's Unix sockets take short paths only; as a file path it stays
// within MAX_PATH.
TEST_F(WinFlow, ATokenWithoutItsLockIsNotOpened) {
  const std::string link = "link-to-its-own-folder";
  ASSERT_EQ(RunUnixCommand(dir_, "ln -s . '" + dir_.unix_path() + "/" + link + "'"), 0)
      << UnixLog(dir_);
  std::string alias = dir_.path();
  while (alias.size() + 1 + link.size() <= 230) alias += "\\" + link;
  // The served folder's name makes the alias 245 characters long.
  const std::string name(244 - alias.size(), 's');
  sim_ = dir_ / name;
  alias += "\\" + name;
  SetEnv("KR460_SIM_DIR", alias);
  CreateToken("t1", 0x11);
  ASSERT_NO_FATAL_FAILURE(Serve());
  const std::string path = "sim:" + alias + "\\t1.tcp";
  ASSERT_GE(path.size(), 254u) << "\"Local\\\" and 254 characters exceed MAX_PATH";
  std::vector<KRContext> found;
  ASSERT_EQ(Scan(&found), KR_OK);
  ASSERT_EQ(found.size(), 1u) << alias;
  ASSERT_STREQ(tokenlib::Table().entries[found[0].index].path, path.c_str());
  EXPECT_EQ(KROpenToken(&found[0]), KR_ERR_ACCESS_DENIED);
  EXPECT_NE(std::string(KRGetLastOpenError()).find("the device lock Local\\sim:"),
            std::string::npos)
      << KRGetLastOpenError();
  EXPECT_EQ(KRCloseToken(&found[0]), KR_ERR_CONTEXT);
  const tokenlib::DeviceEntry &entry = tokenlib::Table().entries[found[0].index];
  EXPECT_FALSE(entry.has_device) << "the connection was closed again";
  EXPECT_EQ(entry.lock.mutex, nullptr);
}

}  // namespace
}  // namespace kr460::testing

// The scan, open and close: counts and records, which interfaces are tokens,
// noted failures, the device table across rescans, the session key.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/tokenlib/fixture.h"
#include "tokenlib/device_table.h"

namespace kr460::testing {
namespace {

using platform::OpenResult;

class ScanOpenTest : public TokenTest {
 protected:
  static std::string EntryPath(uint32_t i) { return tokenlib::Table().entries[i].path; }
};

TEST_F(ScanOpenTest, NullArrayGivesTheCountThenRecordsAreFilled) {
  AddFakeDevice();
  AddFakeDevice();
  uint32_t count = 0;
  EXPECT_EQ(KREnumTokens(nullptr, &count), KR_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 2u);

  KRContext records[3];
  std::memset(records, 0xAA, sizeof records);
  count = 1;
  EXPECT_EQ(KREnumTokens(records, &count), KR_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(records[0].index, 0xAAAAAAAAu);  // a too small array is not touched

  count = 3;
  EXPECT_EQ(KREnumTokens(records, &count), KR_OK);
  EXPECT_EQ(count, 2u);
  for (uint32_t i = 0; i < 2; ++i) {
    KRContext expected;
    std::memset(&expected, 0, sizeof expected);
    expected.index = i;
    EXPECT_EQ(0, std::memcmp(&records[i], &expected, sizeof expected)) << i;
  }
  EXPECT_EQ(records[2].index, 0xAAAAAAAAu);
  EXPECT_EQ(EntryPath(0), "fake:0");
  EXPECT_EQ(EntryPath(1), "fake:1");
  EXPECT_EQ(tokenlib::Table().count, 2u);
}

TEST_F(ScanOpenTest, WhichInterfacesAreTokensAndWhatFailuresLeave) {
  struct Iface {
    uint16_t vid, pid, feature;
    OpenResult probe;
  };
  const Iface token = {0x096E, 0x0304, 65, OpenResult::kOk};
  const Iface token73 = {0x096E, 0x0304, 73, OpenResult::kOk};
  const Iface keyboard = {0x046D, 0xC31C, 9, OpenResult::kOk};
  const Iface other_pid = {0x096E, 0x0305, 65, OpenResult::kOk};
  const Iface feature64 = {0x096E, 0x0304, 64, OpenResult::kOk};
  const Iface sharing = {0x096E, 0x0304, 65, OpenResult::kSharingViolation};
  const Iface denied = {0x096E, 0x0304, 65, OpenResult::kAccessDenied};
  const Iface broken = {0x096E, 0x0304, 65, OpenResult::kCannotOpen};
  struct Case {
    const char *what;
    std::vector<Iface> ifaces;
    uint32_t result, count;
  } cases[] = {
      {"nothing attached", {}, KR_OK, 0},
      {"no token among others", {keyboard, other_pid, feature64}, KR_OK, 0},
      {"feature reports of 65 and 73", {keyboard, token, token73}, KR_OK, 2},
      {"sharing violation", {sharing}, KR_ERR_SHARING, 0},
      {"access denied", {denied}, KR_ERR_ACCESS_DENIED, 0},
      {"other failure", {broken}, KR_ERR_NO_DEVICE_LIST, 0},
      {"the last failure counts", {sharing, keyboard, denied}, KR_ERR_ACCESS_DENIED, 0},
      {"failures beside a token", {denied, token}, KR_OK, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    FakeDevices().clear();
    for (const Iface &i : c.ifaces) {
      FakeDevice &d = AddFakeDevice();
      d.vendor_id = i.vid;
      d.product_id = i.pid;
      d.feature_report_length = i.feature;
      d.probe = i.probe;
    }
    KRContext records[4];
    uint32_t count = 4;
    EXPECT_EQ(KREnumTokens(records, &count), c.result);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(tokenlib::Table().count, c.count);
  }
}

TEST_F(ScanOpenTest, PathsAndLimitsOfTheTable) {
  AddFakeDevice("fake:a");
  AddFakeDevice("fake:a");                         // listed twice
  AddFakeDevice("fake:" + std::string(284, 'x'));  // 289 characters: skipped
  AddFakeDevice("fake:" + std::string(283, 'y'));  // 288 characters: kept
  uint32_t count = 0;
  EXPECT_EQ(KREnumTokens(nullptr, &count), KR_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(EntryPath(0), "fake:a");
  EXPECT_EQ(EntryPath(1), "fake:" + std::string(283, 'y'));
  // The same through the library's accessor; nothing beyond the table.
  KRContext ctx{};
  EXPECT_STREQ(KRGetDevicePath(&ctx), "fake:a");
  ctx.index = 1;
  EXPECT_EQ(std::string(KRGetDevicePath(&ctx)), "fake:" + std::string(283, 'y'));
  ctx.index = 2;
  EXPECT_STREQ(KRGetDevicePath(&ctx), "");
  ctx.index = KR_DEVICE_TABLE_SIZE;
  EXPECT_STREQ(KRGetDevicePath(&ctx), "");
  EXPECT_STREQ(KRGetDevicePath(nullptr), "");

  // At most 128 interfaces are examined.
  FakeDevices().clear();
  for (int i = 0; i < 130; ++i) AddFakeDevice();
  count = 0;
  EXPECT_EQ(KREnumTokens(nullptr, &count), KR_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 128u);
  EXPECT_EQ(EntryPath(127), "fake:127");
}

TEST_F(ScanOpenTest, MalformedSettingFailsTheScan) {
  AddFakeDevice();
  setenv("KR460_TIMEOUT_MS", "soon", 1);
  uint32_t count = 5;
  EXPECT_EQ(KREnumTokens(nullptr, &count), KR_ERR_NO_DEVICE_LIST);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(tokenlib::Table().count, 0u);
  EXPECT_NE(std::string(KRGetLastSettingsError()).find("KR460_TIMEOUT_MS"), std::string::npos)
      << KRGetLastSettingsError();
  unsetenv("KR460_TIMEOUT_MS");
  EXPECT_EQ(KREnumTokens(nullptr, &count), KR_ERR_BUFFER_TOO_SMALL);
  EXPECT_STREQ(KRGetLastSettingsError(), "");
}

// Each exchange waits as long as the settings of its token's open say; a
// later scan with other settings leaves a token that stays open alone.
TEST_F(ScanOpenTest, AnOpenTokenKeepsTheTimeLimitItWasOpenedWith) {
  FakeDevice &first = AddFakeDevice();
  FakeDevice &second = AddFakeDevice();
  setenv("KR460_TIMEOUT_MS", "777", 1);
  KRContext ctx[2];
  uint32_t count = 2;
  ASSERT_EQ(KREnumTokens(ctx, &count), KR_OK);
  ASSERT_EQ(KROpenToken(&ctx[1]), KR_OK);

  setenv("KR460_TIMEOUT_MS", "999", 1);
  second.listed = false;  // the rescan rewrites entry 0 only
  KRContext fresh[1];
  count = 1;
  ASSERT_EQ(KREnumTokens(fresh, &count), KR_OK);
  ASSERT_EQ(KROpenToken(&fresh[0]), KR_OK);
  first.time_limits.clear();
  second.time_limits.clear();
  uint8_t info[38];
  EXPECT_EQ(KRGetTokenInfo(&ctx[1], info), KR_OK);
  EXPECT_EQ(KRGetTokenInfo(&fresh[0], info), KR_OK);
  EXPECT_EQ(second.time_limits, (std::vector<uint32_t>{777, 777}));
  EXPECT_EQ(first.time_limits, (std::vector<uint32_t>{999, 999}));
  EXPECT_EQ(KRCloseToken(&ctx[1]), KR_OK);
  EXPECT_EQ(KRCloseToken(&fresh[0]), KR_OK);
  unsetenv("KR460_TIMEOUT_MS");
}

TEST_F(ScanOpenTest, OpenFetchesTheKeyAndFillsTheRecord) {
  FakeDevice &dev = AddFakeDevice();
  for (std::size_t i = 0; i < dev.info.size(); ++i) dev.info[i] = static_cast<uint8_t>(0xA0 + i);
  KRContext ctx[1];
  uint32_t count = 1;
  ASSERT_EQ(KREnumTokens(ctx, &count), KR_OK);
  ASSERT_EQ(KROpenToken(&ctx[0]), KR_OK);

  ASSERT_EQ(dev.commands.size(), 3u);
  EXPECT_EQ(dev.commands[0].message, (Bytes{0x00, 0x47, 0x47, 0x4B, 0x00, 0x00}));
  EXPECT_TRUE(dev.commands[0].clear);
  EXPECT_EQ(dev.commands[1].message, (Bytes{0x00, 0xCA, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(dev.commands[2].message, (Bytes{0x00, 0xCC, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_FALSE(dev.commands[1].clear);

  const KRContext &c = ctx[0];
  EXPECT_EQ(c.index, 0u);
  EXPECT_EQ(c.info, 0xA2u * 256 + 0xA3u);
  EXPECT_NE(c.device, 0u);
  EXPECT_EQ(c.reserved1, 0u);
  EXPECT_EQ(c.reserved2, 0u);
  EXPECT_EQ(c.cc_value, 0x44332211u);  // first byte least significant
  EXPECT_EQ(Bytes(c.device_data, c.device_data + 16),
            Bytes(dev.info.begin() + 4, dev.info.begin() + 20));
  EXPECT_EQ(Bytes(c.serial, c.serial + 8), Bytes(dev.info.begin() + 26, dev.info.begin() + 34));
  EXPECT_EQ(c.data_length, 16u);
  // The key came through the built-in family key: the token reads what follows.
  EXPECT_EQ(0, std::memcmp(tokenlib::Table().entries[0].session_key, dev.session_key.data(), 8));

  // A refused CC query leaves the value 0 and the open succeeds.
  ASSERT_EQ(KRCloseToken(&ctx[0]), KR_OK);
  dev.by_instruction[0xCC] = Status(0x6D, 0x84, {1, 2, 3, 4});
  ASSERT_EQ(KROpenToken(&ctx[0]), KR_OK);
  EXPECT_EQ(ctx[0].cc_value, 0u);
}

TEST_F(ScanOpenTest, OpenFailures) {
  FakeDevice &dev = AddFakeDevice();
  KRContext ctx[1];
  uint32_t count = 1;
  ASSERT_EQ(KREnumTokens(ctx, &count), KR_OK);

  // Pulled out between scan and open.
  dev.present = false;
  EXPECT_EQ(KROpenToken(&ctx[0]), KR_ERR_NOT_CONNECTED);
  EXPECT_EQ(ctx[0].device, 0u);
  EXPECT_EQ(KRCloseToken(&ctx[0]), KR_ERR_CONTEXT);
  dev.present = true;

  // A key block not below the modulus: 0x401, the entry stays open.
  dev.out_of_range_key_block = true;
  EXPECT_EQ(KROpenToken(&ctx[0]), KR_ERR_RSA_RANGE);
  EXPECT_EQ(dev.commands.size(), 1u);
  EXPECT_EQ(KRCloseToken(&ctx[0]), KR_OK);
  EXPECT_EQ(dev.closes, 1);
  dev.out_of_range_key_block = false;

  // The information query fails: its code, the entry stays open.
  dev.by_instruction[0xCA] = Status(0x6D, 0x8C);
  EXPECT_EQ(KROpenToken(&ctx[0]), KR_ERR_NOT_SUPPORTED);
  EXPECT_NE(ctx[0].device, 0u);
  EXPECT_EQ(KRCloseToken(&ctx[0]), KR_OK);
  dev.by_instruction.clear();

  // Open twice: the second is refused and the entry keeps its lock and handle.
  ASSERT_EQ(KROpenToken(&ctx[0]), KR_OK);
  KRContext twice = ctx[0];
  twice.device = 0;
  EXPECT_EQ(KROpenToken(&twice), KR_ERR_ALREADY_OPEN);
  EXPECT_GE(tokenlib::Table().entries[0].lock.fd, 0);
  EXPECT_TRUE(tokenlib::Table().entries[0].has_device);
  uint8_t info[38];
  EXPECT_EQ(KRGetTokenInfo(&ctx[0], info), KR_OK);
  EXPECT_EQ(KRCloseToken(&ctx[0]), KR_OK);
  EXPECT_EQ(KRCloseToken(&ctx[0]), KR_ERR_CONTEXT);
  EXPECT_EQ(dev.opens, dev.closes);

  KRContext beyond = ctx[0];
  beyond.index = KR_DEVICE_TABLE_SIZE;
  EXPECT_EQ(KROpenToken(&beyond), KR_ERR_CONTEXT);
  EXPECT_EQ(KRCloseToken(&beyond), KR_ERR_CONTEXT);
}

TEST_F(ScanOpenTest, RescanClosesOverwrittenEntriesAndKeepsOthers) {
  FakeDevice &first = AddFakeDevice();
  FakeDevice &second = AddFakeDevice();
  KRContext ctx[2];
  uint32_t count = 2;
  ASSERT_EQ(KREnumTokens(ctx, &count), KR_OK);
  ASSERT_EQ(KROpenToken(&ctx[0]), KR_OK);
  ASSERT_EQ(KROpenToken(&ctx[1]), KR_OK);

  // The second token drops out of the listing: only entry 0 is rewritten.
  second.listed = false;
  KRContext fresh[2];
  count = 2;
  ASSERT_EQ(KREnumTokens(fresh, &count), KR_OK);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(first.closes, 1);  // the overwritten entry's handles were released
  EXPECT_EQ(tokenlib::Table().entries[0].lock.fd, -1);
  const uint8_t zero[8] = {};
  EXPECT_EQ(0, std::memcmp(tokenlib::Table().entries[0].session_key, zero, 8));
  uint8_t info[38];
  EXPECT_EQ(KRGetTokenInfo(&ctx[0], info), KR_ERR_CONTEXT);
  EXPECT_EQ(KRCloseToken(&ctx[0]), KR_ERR_CONTEXT);

  // Beyond the count the entry keeps its state, open included.
  EXPECT_EQ(second.closes, 0);
  EXPECT_EQ(KRGetTokenInfo(&ctx[1], info), KR_OK);

  // The rewritten entry opens again under a new context.
  EXPECT_EQ(KROpenToken(&fresh[0]), KR_OK);
  EXPECT_EQ(KRGetTokenInfo(&fresh[0], info), KR_OK);
}

TEST_F(ScanOpenTest, FamilyKeyComesFromTheSettings) {
  // Exponent 1: the public operation returns the block itself.
  setenv("KR460_FAMILY_KEY_MODULUS", std::string(128, 'F').c_str(), 1);
  setenv("KR460_FAMILY_KEY_EXPONENT", "01", 1);
  FakeDevice &dev = AddFakeDevice();
  dev.plain_key_block = true;
  KRContext ctx = Open(dev);
  EXPECT_EQ(0, std::memcmp(tokenlib::Table().entries[0].session_key, dev.session_key.data(), 8));
  const Bytes pin = Seq(8, 0x30);
  EXPECT_EQ(KRVerifyPin(&ctx, pin.data(), 8, 0), KR_OK);
  EXPECT_EQ(dev.commands.at(0).message, (Bytes{0x00, 0x20, 0x00, 0x00, 0x08, 0x00, 0x30, 0x31, 0x32,
                                               0x33, 0x34, 0x35, 0x36, 0x37}));
}

}  // namespace
}  // namespace kr460::testing

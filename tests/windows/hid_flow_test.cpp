// The library on Wine's HID bus: the Linux simulator's token t0 (serial
// 00..00, PINs as the script suites have them), t9 (serial 99..99), whose
// node's report descriptor gives it 33-byte input and output reports, and a
// keyboard beside them are hidraw nodes of the hidraw world, which Wine's
// udev bus lists as HID devices. Run by hid_world.sh inside that world with the `hid` backend only;
// never run where real devices could be listed (the world has none).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kr460/kr460.h"
#include "platform/backends.h"
#include "platform/settings.h"
#include "tokenlib/device_table.h"

namespace kr460::testing {
namespace {

const uint8_t *U8(const char *s) { return reinterpret_cast<const uint8_t *>(s); }

uint32_t Scan(std::vector<KRContext> *contexts) {
  uint32_t count = 0;
  const uint32_t first = KREnumTokens(nullptr, &count);
  contexts->assign(count, KRContext{});
  if (first != KR_ERR_BUFFER_TOO_SMALL) return first;
  return KREnumTokens(contexts->data(), &count);
}

// Opens the one interface of `contexts` that opens: t0, whose serial is
// zero. Its index, or -1.
int OpenTheToken(std::vector<KRContext> *contexts) {
  int opened = -1;
  for (std::size_t i = 0; i < contexts->size(); ++i) {
    if (KROpenToken(&(*contexts)[i]) != KR_OK) continue;
    EXPECT_EQ(opened, -1) << "two interfaces opened";
    opened = static_cast<int>(i);
  }
  return opened;
}

class HidOnWine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("KR460_HIDRAW_WORLD") == nullptr)
      GTEST_SKIP() << "runs in the hidraw world only (hid_world.sh)";
  }
};

// Every HID interface is opened to be identified: Wine's own mouse and
// keyboard, the world's keyboard and its two interfaces of the token's IDs
// and feature report, which the scan lists (the open judges the others).
TEST_F(HidOnWine, TheWorldsTokenIsListedBesideOtherHidDevices) {
  platform::Settings settings;
  std::vector<platform::InterfaceInfo> found;
  platform::kHidBackend.list(settings, 0x096E, 0x0304, &found);
  int tokens = 0, keyboards = 0;
  for (const platform::InterfaceInfo &i : found) {
    if (i.vendor_id == 0x096E && i.product_id == 0x0304 && i.feature_report_length == 65) ++tokens;
    if (i.vendor_id == 0x046D && i.product_id == 0xC31C) ++keyboards;
  }
  EXPECT_EQ(tokens, 2);
  EXPECT_EQ(keyboards, 1);
  std::vector<KRContext> contexts;
  ASSERT_EQ(Scan(&contexts), KR_OK);
  EXPECT_EQ(contexts.size(), 2u);
}

// Every exchange moves 65-byte reports: the interface of the token's IDs and
// feature report whose input and output reports are 33 bytes is refused at
// the open, and leaves nothing open; the token beside it opens.
TEST_F(HidOnWine, AnInterfaceWithOtherReportLengthsIsRefusedAtOpen) {
  std::vector<KRContext> contexts;
  ASSERT_EQ(Scan(&contexts), KR_OK);
  ASSERT_EQ(contexts.size(), 2u);
  int opened = 0, refused = 0;
  for (KRContext &ctx : contexts) {
    const uint32_t result = KROpenToken(&ctx);
    if (result == KR_OK) {
      ++opened;
      const uint8_t zero[8] = {};
      EXPECT_EQ(std::memcmp(ctx.serial, zero, 8), 0) << "t0 opened";
      EXPECT_EQ(KRCloseToken(&ctx), KR_OK);
    } else {
      ++refused;
      EXPECT_EQ(result, KR_ERR_NOT_CONNECTED);
      EXPECT_EQ(KRCloseToken(&ctx), KR_ERR_CONTEXT) << "the open flag stayed clear";
      EXPECT_FALSE(tokenlib::Table().entries[ctx.index].has_device);
    }
  }
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(refused, 1);
}

// The open (its first exchange flushes the input queue, which Wine's HID
// driver cannot do itself) and each command group over Wine's HID bus.
TEST_F(HidOnWine, OpenAndCommandsOverWinesHidBus) {
  std::vector<KRContext> contexts;
  ASSERT_EQ(Scan(&contexts), KR_OK);
  const int t0 = OpenTheToken(&contexts);
  ASSERT_GE(t0, 0);
  KRContext &ctx = contexts[static_cast<std::size_t>(t0)];
  const uint8_t zero[8] = {};
  EXPECT_EQ(std::memcmp(ctx.serial, zero, 8), 0);
  uint8_t info[38];
  ASSERT_EQ(KRGetTokenInfo(&ctx, info), KR_OK);
  ASSERT_EQ(KRSelectPath(&ctx, "\\"), KR_OK);
  ASSERT_EQ(KRVerifyPin(&ctx, U8("DDDDDDDDDDDDDDDDDDDDDDDD"), 24, KR_PIN_DEVELOPER), KR_OK);
  ASSERT_EQ(KRCreateFile(&ctx, "1001", 64, 1), KR_OK);
  uint8_t desc[3] = {};
  ASSERT_EQ(KRGetFileInfo(&ctx, 0x1001, desc), KR_OK);
  EXPECT_EQ(desc[0] | desc[1] << 8, 64);
  EXPECT_EQ(KRVerifyPin(&ctx, U8("12345678"), 8, KR_PIN_USER), KR_OK);
  EXPECT_EQ(KRVerifyPin(&ctx, U8("87654321"), 8, KR_PIN_USER) == KR_OK, false);
  EXPECT_EQ(KRCloseToken(&ctx), KR_OK);
  // Opened again, its first exchange drains whatever the last one left.
  ASSERT_EQ(KROpenToken(&ctx), KR_OK);
  EXPECT_EQ(KRGetTokenInfo(&ctx, info), KR_OK);
  EXPECT_EQ(KRCloseToken(&ctx), KR_OK);
}

// A second handle on the token gets every answer too: flushing it leaves
// nothing to read.
TEST_F(HidOnWine, FlushLeavesNoStaleReportBehind) {
  std::vector<KRContext> contexts;
  ASSERT_EQ(Scan(&contexts), KR_OK);
  const int t0 = OpenTheToken(&contexts);
  ASSERT_GE(t0, 0);
  KRContext &ctx = contexts[static_cast<std::size_t>(t0)];
  platform::Settings settings;
  platform::DeviceHandle other;
  const char *path = tokenlib::Table().entries[ctx.index].path;
  ASSERT_EQ(platform::kHidBackend.open(settings, path, &other), platform::OpenResult::kOk);
  uint8_t info[38];
  ASSERT_EQ(KRGetTokenInfo(&ctx, info), KR_OK);
  EXPECT_TRUE(platform::kHidBackend.flush(&other));
  uint8_t report[platform::kReportLength];
  EXPECT_EQ(platform::kHidBackend.read(&other, report, 300), platform::IoResult::kTimeout);
  platform::kHidBackend.close(&other);
  EXPECT_EQ(KRCloseToken(&ctx), KR_OK);
}

}  // namespace
}  // namespace kr460::testing

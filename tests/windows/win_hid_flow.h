// The `hid` form of the Windows flow tests: the tokens are the hidraw
// world's (hid_world.sh serves them, named in KR460_HID_TOKENS as
// NAME=SERIAL_BYTE, before Wine's prefix starts), reached over Wine's HID
// bus with the `hid` backend only. Wine's udev bus gets no udev events in the
// world, so it lists only the nodes present when it starts: the tokens are a
// fixed set for the whole program. So a case that plugs, unplugs or poses
// interfaces, needs other tokens or injects faults is skipped, saying why
// (kNotOverHid); Serve() gives the world's tokens an empty file system again
// (what the other cases would otherwise see of the case before); and the
// cases run in the order of their instantiation, those that change the
// token for good (its customer seed, its label) last.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kr460/kr460.h"
#include "tests/windows/win_flow.h"

namespace kr460::testing {

class WinHidFlow : public WinFlow {
 protected:
  struct NotOverHid {
    const char *test, *why;
  };
  static constexpr const char *kHotPlug =
      "plugs, unplugs or poses interfaces: Wine's HID bus lists only the hidraw nodes present when "
      "it starts (the hidraw world sends no udev events)";
  static constexpr const char *kFaults =
      "injects faults through win_fault_peer, whose TCP interfaces are no hidraw nodes";
  static constexpr NotOverHid kNotOverHid[] = {
      {"ScanCountsTokensAndNotesRefusals", kHotPlug},
      {"TokenRemovedBetweenScanAndOpen", kHotPlug},
      {"ArrayTooSmallIsLeftUntouched",
       "needs two tokens at once; the world serves one, which OpenAndCloseStates needs alone"},
      {"SessionKeyIsRecoveredWithTheBuiltInKeyAfterAClearRequest", kFaults},
      {"SessionBlockNotBelowTheModulusFailsTheOpen", kFaults},
      {"MalformedReportsFailAndTheNextExchangeRecovers", kFaults},
      {"ExchangesFailWithinTheTimeLimit", kFaults},
      {"UnplugInTheMiddleOfAResponseFailsAtOnce", kFaults},
  };

  void SetUp() override {
    skipped_ = true;
    if (std::getenv("KR460_HIDRAW_WORLD") == nullptr)
      GTEST_SKIP() << "runs in the hidraw world only (hid_world.sh)";
    const char *name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (const NotOverHid &n : kNotOverHid)
      if (std::strcmp(name, n.test) == 0) GTEST_SKIP() << "not over hid under Wine: " << n.why;
    skipped_ = false;
    WinFlow::SetUp();
    SetEnv("KR460_BACKENDS", "hid");
  }

  // The world's token NAME must have that serial.
  void CreateToken(const std::string &name, uint8_t serial_byte) {
    if (skipped_) return;
    char want[40];
    std::snprintf(want, sizeof want, " %s=%02X ", name.c_str(), serial_byte);
    const char *tokens = std::getenv("KR460_HID_TOKENS");
    std::string have = " ";
    have.append(tokens != nullptr ? tokens : "");
    have.push_back(' ');
    ASSERT_NE(have.find(want), std::string::npos)
        << "the hid world serves no token" << want << "(KR460_HID_TOKENS:" << have << ")";
  }

  // Every token of the world with an empty root again.
  void Serve() {
    if (skipped_) return;
    std::vector<KRContext> found;
    ASSERT_EQ(Scan(&found), KR_OK);
    ASSERT_FALSE(found.empty()) << "Wine's HID bus lists no token";
    for (KRContext &ctx : found) {
      ASSERT_EQ(KROpenToken(&ctx), KR_OK);
      ASSERT_EQ(KRVerifyPin(&ctx, reinterpret_cast<const uint8_t *>(kDevPin.data()), 24,
                            KR_PIN_DEVELOPER),
                KR_OK);
      KREraseFileSystem(&ctx, nullptr);  // fails on a token without one
      EXPECT_EQ(KRCreateDirectory(&ctx, nullptr, 0, 0), KR_OK);
      EXPECT_EQ(KRCloseToken(&ctx), KR_OK);
    }
  }

  // Only the skipped cases reach these.
  void ServeWithFaults() { Unsupported("faults"); }
  void Plug(const std::string &) { Unsupported("plugging in"); }
  void Unplug(const std::string &) { Unsupported("unplugging"); }
  void Offer(const std::vector<FlowPose> &) { Unsupported("other interfaces"); }
  void Withdraw() { Unsupported("other interfaces"); }
  void PutBrokenInterface(const std::string &) { Unsupported("a broken interface"); }
  void Inject(const std::string &, const std::string &, unsigned = 0) { Unsupported("faults"); }
  std::string DevicePath(const std::string &) {
    Unsupported("the device path of a token by name");
    return "";
  }

 private:
  void Unsupported(const char *what) {
    if (!skipped_) ADD_FAILURE() << "the hid form under Wine has no " << what;
  }

  bool skipped_ = true;
};

}  // namespace kr460::testing

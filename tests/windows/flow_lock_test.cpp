// The named-mutex device lock (the cases of tests/flow/lock_cases.h) with
// two Wine processes driving one token of the Linux `kr460-sim serve --tcp`:
// this one and this program again, running only the child case.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/device_lock.h"
#include "tests/windows/win_flow.h"
#include "tests/windows/win_lock_flow.h"

namespace kr460::testing {
namespace {

using WinLockFlow = WinLockFlowOn<WinFlow>;

INSTANTIATE_TYPED_TEST_SUITE_P(Windows, LockFlow, WinLockFlow);

// The second process of the lock tests; skipped unless started by them.
TEST(WinLockChild, DrivesTheSameToken) {
  if (std::getenv("KR460_LOCK_CHILD") == nullptr) GTEST_SKIP() << "runs as the second process only";
  DriveAsLockChild();
}

// A holder that keeps the token's lock past the time limit fails the
// exchange with the time-out result; once it lets go, the next one runs.
TEST_F(WinFlow, AnExchangeWaitsForTheLockNoLongerThanTheTimeLimit) {
  CreateToken("t0", 1);
  Serve();
  Setting("KR460_TIMEOUT_MS", "300");
  KRContext ctx = OpenFirst();
  const std::string path = KRGetDevicePath(&ctx);
  std::atomic<bool> held{false}, done{false};
  std::thread holder([&] {
    platform::DeviceLock lock;
    ASSERT_TRUE(platform::OpenDeviceLock(&lock, path.c_str()));
    ASSERT_TRUE(platform::AcquireDeviceLock(&lock, 1000));
    held = true;
    // Bounded, so that a wait without a limit shows as a wrong result.
    WaitUntil([&] { return done.load(); }, 10000);
    platform::ReleaseDeviceLock(&lock);
    platform::CloseDeviceLock(&lock);
  });
  ASSERT_TRUE(WaitUntil([&] { return held.load(); }, 5000));
  uint8_t info[38];
  EXPECT_EQ(KRGetTokenInfo(&ctx, info), KR_ERR_COMMUNICATION);
  done = true;
  holder.join();
  EXPECT_EQ(KRGetTokenInfo(&ctx, info), KR_OK);
  EXPECT_EQ(KRCloseToken(&ctx), KR_OK);
}

}  // namespace
}  // namespace kr460::testing

// The typed flow cases of the Windows form (scan and open, the device lock,
// every command group, the faults) over Wine's HID bus, in the hidraw world
// (WinHidFlow: the world's fixed set of tokens; the cases that need another
// set, hot-plug or faults are skipped with the reason). The order matters:
// the command groups change the token for good, so they come last.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/flow/fault_cases.h"
#include "tests/flow/scan_open_cases.h"
#include "tests/windows/commands_cases.h"
#include "tests/windows/win_hid_flow.h"
#include "tests/windows/win_lock_flow.h"

namespace kr460::testing {
namespace {

using WinHidLockFlow = WinLockFlowOn<WinHidFlow>;

INSTANTIATE_TYPED_TEST_SUITE_P(Hid, ScanOpenFlow, WinHidFlow);
INSTANTIATE_TYPED_TEST_SUITE_P(Hid, FaultFlow, WinHidFlow);
INSTANTIATE_TYPED_TEST_SUITE_P(Hid, LockFlow, WinHidLockFlow);
INSTANTIATE_TYPED_TEST_SUITE_P(Hid, WinCommands, WinHidFlow);

// The second process of the lock cases; skipped unless started by them.
TEST(WinLockChild, DrivesTheSameToken) {
  if (std::getenv("KR460_LOCK_CHILD") == nullptr) GTEST_SKIP() << "runs as the second process only";
  DriveAsLockChild();
}

}  // namespace
}  // namespace kr460::testing

// The device lock (the cases of lock_cases.h) with this process and a
// forked one driving one token of the simulator in this process.
#include "tests/flow/lock_processes.h"
#include "tests/flow/sim_flow.h"

namespace kr460::testing {
namespace {

using SimLockFlow = ProcessLockFlow<SimFlow>;

INSTANTIATE_TYPED_TEST_SUITE_P(Linux, LockFlow, SimLockFlow);

}  // namespace
}  // namespace kr460::testing

// Faults under Wine against the simulator's engine in win_fault_peer (the
// cases of tests/flow/fault_cases.h): the session key, malformed, late and
// missing answers, a token pulled out while an exchange runs.
#include "tests/flow/fault_cases.h"
#include "tests/windows/win_flow.h"

namespace kr460::testing {
namespace {

INSTANTIATE_TYPED_TEST_SUITE_P(Windows, FaultFlow, WinFlow);

}  // namespace
}  // namespace kr460::testing

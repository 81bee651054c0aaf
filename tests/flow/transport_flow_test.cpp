// Faults against the simulator in this process (the cases of
// fault_cases.h): the session key, malformed, late and missing answers, a
// token pulled out while an exchange runs.
#include "tests/flow/fault_cases.h"
#include "tests/flow/sim_flow.h"

namespace kr460::testing {
namespace {

INSTANTIATE_TYPED_TEST_SUITE_P(Linux, FaultFlow, SimFlow);

}  // namespace
}  // namespace kr460::testing

// Every command group of the library under Wine against the Linux
// `kr460-sim serve --tcp` (the cases of commands_cases.h).
#include "tests/windows/commands_cases.h"
#include "tests/windows/win_flow.h"

namespace kr460::testing {
namespace {

INSTANTIATE_TYPED_TEST_SUITE_P(Windows, WinCommands, WinFlow);

}  // namespace
}  // namespace kr460::testing

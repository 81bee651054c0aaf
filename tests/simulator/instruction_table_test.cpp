// The library's instruction bytes (tokenlib/token_layout.h) against the
// simulator's own command table, which is written independently: every
// byte the simulator executes is one the library names, and the other way
// round. Each byte is asked of a served token; an unknown one is answered
// 6D84 before any handler runs. The session key request (Ins::kSessionKey)
// is the one the simulator answers outside its table, and every open
// exercises it.
#include <set>

#include "tests/simulator/sim_fixture.h"
#include "tokenlib/token_layout.h"

namespace simtest {
namespace {

using kr460::tokenlib::Byte;
using kr460::tokenlib::Ins;
using kr460::tokenlib::kAllIns;

TEST_F(SimTest, TheLibrarysInstructionsAreTheSimulatorsCommands) {
  std::set<int> named;
  for (Ins ins : kAllIns) EXPECT_TRUE(named.insert(Byte(ins)).second) << int{Byte(ins)};
  ASSERT_TRUE(named.count(Byte(Ins::kSessionKey)));
  for (int b = 0; b < 256; ++b) {
    if (b == Byte(Ins::kSessionKey)) continue;
    SCOPED_TRACE(b);
    const bool executed = client->Cmd(static_cast<std::uint8_t>(b), 0, 0, {}).sw != 0x6D84;
    EXPECT_EQ(executed, named.count(b) == 1)
        << (executed ? "the simulator executes it; the library has no name for it"
                     : "the library names it; the simulator does not know it");
  }
}

}  // namespace
}  // namespace simtest

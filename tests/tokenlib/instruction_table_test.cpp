// The library's instruction bytes against the simulator's own command
// table, written independently: every command the library sends reaches
// the handler of the same name, and the simulator knows no command the
// library has no name for.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "simulator/commands.h"
#include "tokenlib/token_layout.h"

namespace {

using kr460::tokenlib::Ins;

TEST(InstructionBytes, AgreeWithTheSimulatorsCommandTable) {
  struct Pair {
    Ins ins;
    kr460sim::Handler handler;
    const char* what;
  };
  const Pair pairs[] = {
      {Ins::kVerifyPin, kr460sim::CmdVerifyPin, "verify PIN"},
      {Ins::kChangePin, kr460sim::CmdChangePin, "change PIN"},
      {Ins::kShortData, kr460sim::CmdShortData, "short data"},
      {Ins::kSet30, kr460sim::CmdSet30, "command 30"},
      {Ins::kGenerateKeys, kr460sim::CmdGenerateKeys, "key generation"},
      {Ins::kMode, kr460sim::CmdMode, "mode"},
      {Ins::kSelect, kr460sim::CmdSelect, "select"},
      {Ins::kQueryC5, kr460sim::CmdQueryC5, "query C5"},
      {Ins::kDeviceInfo, kr460sim::CmdTokenInfo, "device information"},
      {Ins::kCustomerSeed, kr460sim::CmdCustomerSeed, "customer seed"},
      {Ins::kCustomerCode, kr460sim::CmdQueryCC, "customer code"},
      {Ins::kQueryCD, kr460sim::CmdQueryCD, "query CD"},
      {Ins::kFileInfo, kr460sim::CmdFileInfo, "file information"},
      {Ins::kRunProgram, kr460sim::CmdRunProgram, "run program"},
      {Ins::kUpdateFile, kr460sim::CmdUpdateFile, "update file"},
      {Ins::kCreateDir, kr460sim::CmdCreateDir, "create directory"},
      {Ins::kCreateFile, kr460sim::CmdCreateFile, "create file"},
      {Ins::kResetSettings, kr460sim::CmdResetSettings, "command E3"},
      {Ins::kErase, kr460sim::CmdErase, "erase"},
      {Ins::kSetE7, kr460sim::CmdSetE7, "command E7"},
  };
  for (const auto& p : pairs)
    EXPECT_EQ(kr460sim::FindHandler(static_cast<std::uint8_t>(p.ins)), p.handler) << p.what;

  // The session key is the engine's own request, outside the table.
  EXPECT_EQ(static_cast<std::uint8_t>(Ins::kSessionKey), kr460sim::kSessionKeyIns);
  EXPECT_EQ(kr460sim::FindHandler(kr460sim::kSessionKeyIns), nullptr);

  // Both ways: every byte the simulator handles has a name here (and one
  // pair above), every name is a command the simulator handles.
  const auto named = [](unsigned b) {
    return std::any_of(std::begin(kr460::tokenlib::kAllIns), std::end(kr460::tokenlib::kAllIns),
                       [b](Ins i) { return static_cast<unsigned>(i) == b; });
  };
  for (unsigned b = 0; b < 256; ++b) {
    const auto byte = static_cast<std::uint8_t>(b);
    const bool handled = kr460sim::FindHandler(byte) != nullptr || byte == kr460sim::kSessionKeyIns;
    EXPECT_EQ(handled, named(b)) << "instruction 0x" << std::hex << b;
  }
  EXPECT_EQ(std::size(kr460::tokenlib::kAllIns), std::size(pairs) + 1);
}

}  // namespace

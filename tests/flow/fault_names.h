// The simulator's faults by the names the tests use for them (and
// win_fault_peer's control connection takes).
#pragma once
#include <map>
#include <string>

#include "simulator/sim_harness.h"

namespace kr460::testing {

inline const std::map<std::string, kr460sim::FaultKind> &FaultKinds() {
  using kr460sim::FaultKind;
  static const std::map<std::string, FaultKind> kinds = {
      {"drop", FaultKind::kDropResponse},
      {"delay", FaultKind::kDelayResponse},
      {"offset1024", FaultKind::kChunkOffset1024},
      {"length59", FaultKind::kChunkLengthOver58},
      {"short_last", FaultKind::kShortLastChunk},
      {"unplug_mid", FaultKind::kUnplugMidExchange},
      {"session_block", FaultKind::kSessionBlockNotBelowModulus},
  };
  return kinds;
}

}  // namespace kr460::testing

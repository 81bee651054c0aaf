/*
 * Turns a peer's raw hello into host integers, and its status byte into the result of the open.
 */
#include "platform/sim_hello.h"

#include <cstring>

namespace kr460::platform {
namespace {

// Bytes 34 12 give 0x1234 on any host, at any alignment.
uint16_t Le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

bool ParseSimHello(const uint8_t *msg, std::size_t length, SimHello *out) {
  // The length is tested first, so a short message is never read past its end.
  if (length != kSimHelloLength || std::memcmp(msg, "KRSM", 4) != 0 || msg[4] != 1) return false;
  *out = SimHello{msg[5],         Le16(msg + 6),  Le16(msg + 8),
                  Le16(msg + 10), Le16(msg + 12), Le16(msg + 14)};
  return true;
}

OpenResult SimHelloOpenResult(const SimHello &hello) {
  switch (hello.status) {
    case 0:
      return OpenResult::kOk;
    case 1:
      return OpenResult::kSharingViolation;
    case 2:
      return OpenResult::kAccessDenied;
    default:
      return OpenResult::kCannotOpen;
  }
}

}  // namespace kr460::platform

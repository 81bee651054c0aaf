// The simulator's request path: arbitrary output reports, one after another,
// into one token engine.
//
// Input: [0] flags (bit 0: every save of the state fails), then 65-byte
// segments: [0] bit 0 set sends the body enciphered under the session key the
// way the host does, [1..64] the plain report body. The token's PINs are
// "12345678" and 24 times '7', kept with one PBKDF2 round so that the fuzzer
// can afford to verify them. Key generation is never asked for (it costs
// seconds a call); its request turns into an unknown instruction.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "crypto/report_cipher.h"
#include "simulator/engine.h"
#include "simulator/sim_crypto.h"

namespace {

using namespace kr460sim;

PinRecord QuickPin(const std::vector<std::uint8_t> &pin) {
  PinRecord r;
  r.iterations = 1;
  r.hash = Pbkdf2Sha256(pin, r.salt, r.iterations);
  return r;
}

TokenState FreshToken() {
  TokenState s;
  s.name = "fuzz";
  s.serial = {1, 2, 3, 4, 5, 6, 7, 8};
  s.user = QuickPin({'1', '2', '3', '4', '5', '6', '7', '8'});
  s.dev = QuickPin(std::vector<std::uint8_t>(24, '7'));
  s.root = MakeDir(kRootId, 0);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const bool saves_fail = (data[0] & 1) != 0;
  Engine engine(
      FreshToken(),
      [saves_fail](const TokenState &) {
        if (saves_fail) throw std::runtime_error("disk full");
      },
      [] { return FreshToken(); });

  for (size_t at = 1; at + 65 <= size; at += 65) {
    std::uint8_t plain[64];
    std::memcpy(plain, data + at + 1, 64);
    const bool opens = plain[2] == 0 && plain[3] == 0;
    if (opens && plain[7] == 0x46) plain[7] = 0xFF;
    std::uint8_t report[65] = {0};
    if (data[at] & 1) {
      const Block8 &k = engine.session_key();
      kr460::EncipherReportBody(plain, report + 1, k.data());
    } else {
      std::memcpy(report + 1, plain, 64);
    }
    EngineOutput out = engine.Feed(report);
    // An answer is at most 1024 bytes, 58 to a report.
    if (out.reports.size() > 18 || out.unplug || out.delay_ms != 0) std::abort();
  }
  return 0;
}

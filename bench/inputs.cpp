/*
 * Fills two byte arrays from one fixed xorshift sequence on first use, then lends out pointers to
 * them.
 */
#include "bench/inputs.h"

namespace kr460::bench {
namespace {

struct Inputs {
  uint8_t keys[kInputCount * 8];
  uint8_t bodies[kInputCount * 64];

  Inputs() {
    uint64_t s = 0x9E3779B97F4A7C15u;  // xorshift64: any fixed sequence does
    auto next = [&s] {
      s ^= s << 13;
      s ^= s >> 7;
      s ^= s << 17;
      return static_cast<uint8_t>(s >> 24);
    };
    for (uint8_t &b : keys) b = next();
    // Bodies continue the stream where the keys stop, so a change of kInputCount changes them too.
    for (uint8_t &b : bodies) b = next();
  }
};

const Inputs &Get() {
  static const Inputs inputs;
  return inputs;
}

}  // namespace

const uint8_t *InputKeys() { return Get().keys; }
const uint8_t *InputBodies() { return Get().bodies; }

}  // namespace kr460::bench

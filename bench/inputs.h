// Fixed pseudo-random inputs shared by both sides of a pair, so that ours and
// the reference see the same keys and blocks (and keys change from call to
// call, as they do in the report cipher).
#pragma once
#include <cstddef>
#include <cstdint>

namespace kr460::bench {

inline constexpr std::size_t kInputCount = 256;  // a power of two

// kInputCount * 8 bytes of keys, and as many 64-byte bodies.
const uint8_t *InputKeys();
const uint8_t *InputBodies();

}  // namespace kr460::bench

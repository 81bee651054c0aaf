// The benchmark pairs: one of our operations, the OpenSSL reference doing the
// same work, and the ratio (ours / reference) we aim to stay at or under.
// To compare another operation, register its two benchmarks and add a row
// to kPairs in pairs.cpp.
#pragma once
#include <span>

namespace kr460::bench {

struct Pair {
  const char *ours;       // benchmark name of our operation
  const char *reference;  // benchmark name of the reference
  double target;          // highest acceptable time ratio ours / reference
};

std::span<const Pair> Pairs();

}  // namespace kr460::bench

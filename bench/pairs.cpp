#include "bench/pairs.h"

namespace kr460::bench {
namespace {

constexpr Pair kPairs[] = {
    {"ReportBody/kr460", "ReportBody/openssl", 0.8},
    {"DesBlock/kr460", "DesBlock/openssl", 0.8},
    {"RsaPublic512/kr460", "RsaPublic512/openssl", 1.0},
    {"Base64Encode128/kr460", "Base64Encode128/openssl", 1.0},
};

}  // namespace

std::span<const Pair> Pairs() { return kPairs; }

}  // namespace kr460::bench

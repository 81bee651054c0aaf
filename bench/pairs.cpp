#include "bench/pairs.h"

namespace kr460::bench {
namespace {

constexpr Pair kPairs[] = {
    {"ReportBody/kr460", "ReportBody/openssl", 0.8},
    {"DesBlock/kr460", "DesBlock/openssl", 0.8},
    {"RsaPublic512/kr460", "RsaPublic512/openssl", 1.0},
    {"Base64Encode128/kr460", "Base64Encode128/openssl", 1.0},
    // Portable code against the CPU's SHA instructions; a TCP open hashes
    // eight blocks.
    {"Sha256_1024/kr460", "Sha256_1024/openssl", 8.0},
    {"Exchange6/kr460", "Exchange6/peer", 1.0, Against::kReportBudget},
    {"Exchange1030/kr460", "Exchange1030/peer", 1.0, Against::kReportBudget},
    {"EndToEnd/QueryCC", nullptr, 0.05, Against::kUsbTime},
    {"EndToEnd/ReadData10240", nullptr, 0.05, Against::kUsbTime},
    {"EndToEnd/InitKR460", nullptr, 0.05, Against::kUsbTime},
    {"EndToEnd/QueryCC/hid", nullptr, 0.05, Against::kUsbTime},
    {"EndToEnd/ReadData10240/hid", nullptr, 0.05, Against::kUsbTime},
    {"EndToEnd/QueryCC/paced", nullptr, 0, Against::kWallTime},
    {"EndToEnd/ReadData10240/paced", nullptr, 0, Against::kWallTime},
    {"EndToEnd/InitKR460/paced", nullptr, 0, Against::kWallTime},
    // Tokens on a multi-TT hub do not share frames: 1.0 is the physical limit.
    {"BatchIssue/4", "BatchIssue/1", 1.2},
    {"BatchIssue/16", "BatchIssue/1", 1.2},
    {"Allocations/KRExchange", nullptr, 0, Against::kAllocations},
};

}  // namespace

std::span<const Pair> Pairs() { return kPairs; }

}  // namespace kr460::bench

// The benchmark pairs: one of our operations, the reference it is measured
// against, and the highest ratio (ours / reference) we accept. The reference
// is another benchmark of the same run (OpenSSL doing the same work), a
// budget per report, the time the same reports take on a USB link, or, for
// a count, the count allowed.
// To compare another operation, register its benchmarks and add a row to
// kPairs in pairs.cpp.
#pragma once
#include <span>

namespace kr460::bench {

enum class Against {
  // Real time of `ours` over real time of `reference`.
  kBenchmark,
  // CPU time of `ours` less that of `reference` (the peer's own share), per
  // report (counter "reports"), over kReportBudgetNs.
  kReportBudget,
  // Real time of `ours` over its counter "usb_ns": its reports at one per
  // millisecond per direction.
  kUsbTime,
  // The counter "allocs" of `ours`; the target is the most allowed.
  kAllocations,
  // As kUsbTime, for a paced run: the wall time a user waits, shown beside
  // the wire time without a target (the token's own work is in it).
  kWallTime,
};

// 1% of the 1 ms that one full-speed USB frame gives one report.
inline constexpr double kReportBudgetNs = 10000;

struct Pair {
  const char *ours;       // benchmark name of our operation
  const char *reference;  // benchmark name of the reference (the peer for kReportBudget)
  double target;          // highest acceptable ratio (or count)
  Against against = Against::kBenchmark;
};

std::span<const Pair> Pairs();

}  // namespace kr460::bench

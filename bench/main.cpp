// Runs every benchmark, then prints each pair's ratio against its target.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bench/pairs.h"

namespace kr460::bench {
namespace {

// Passes everything to the console and keeps each benchmark's time per
// iteration in nanoseconds (the median when repetitions are asked for).
class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
      if (run.error_occurred) continue;
      const std::string &name = run.run_name.function_name;
      const double ns =
          run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
      if (run.run_type == Run::RT_Iteration) {
        if (!from_median_.count(name)) times_[name] = ns;
      } else if (run.aggregate_name == "median") {
        times_[name] = ns;
        from_median_.insert(name);
      }
    }
  }

  const std::map<std::string, double> &times() const { return times_; }

 private:
  std::map<std::string, double> times_;
  std::set<std::string> from_median_;
};

// Returns the number of pairs that missed their target.
int PrintSummary(const std::map<std::string, double> &times) {
  std::printf("\n%-24s %-26s %12s %12s %7s %7s  %s\n", "ours", "reference", "ours ns",
              "ref ns", "ratio", "target", "result");
  int missed = 0;
  for (const Pair &p : Pairs()) {
    const auto ours = times.find(p.ours);
    const auto ref = times.find(p.reference);
    if (ours == times.end() || ref == times.end()) {
      std::printf("%-24s %-26s %12s %12s %7s %7.2f  %s\n", p.ours, p.reference, "-", "-", "-",
                  p.target, "not run");
      continue;
    }
    const double ratio = ours->second / ref->second;
    const bool pass = ratio <= p.target;
    if (!pass) ++missed;
    std::printf("%-24s %-26s %12.1f %12.1f %7.2f %7.2f  %s\n", p.ours, p.reference, ours->second,
                ref->second, ratio, p.target, pass ? "PASS" : "MISS");
  }
  return missed;
}

}  // namespace
}  // namespace kr460::bench

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  kr460::bench::CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  kr460::bench::PrintSummary(reporter.times());
  return 0;
}

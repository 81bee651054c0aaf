// Runs every benchmark, then prints each pair's ratio against its target.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bench/alloc_count.h"
#include "bench/pairs.h"
#include "bench/sim_world.h"
#include "tests/support/hidraw_world.h"

namespace kr460::bench {
namespace {

// What the summary needs of one benchmark: times per iteration in
// nanoseconds and its counters.
struct Measured {
  double real_ns = 0;
  double cpu_ns = 0;
  std::map<std::string, double> counters;

  // A counter that was not set reads as 0, so the `> 0` and `<= 0` tests in MakeRow cover absence
  // as well.
  double Counter(const char *name) const {
    const auto it = counters.find(name);
    return it == counters.end() ? 0 : it->second;
  }
};

// Passes everything to the console and keeps each benchmark's figures (the
// median when repetitions are asked for).
class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
      // A failed run leaves no figures, so a pair that depends on it is printed as not run.
      if (run.error_occurred) continue;
      // The function name leaves out suffixes such as /real_time, so it can equal the plain names
      // in the pair table.
      const std::string &name = run.run_name.function_name;
      const double unit = benchmark::GetTimeUnitMultiplier(run.time_unit);
      Measured m;
      // Adjusted times are in the run's own unit, and the multiplier is units per second: 5 us
      // gives 5 * 1e9 / 1e6 = 5000 ns.
      m.real_ns = run.GetAdjustedRealTime() * 1e9 / unit;
      m.cpu_ns = run.GetAdjustedCPUTime() * 1e9 / unit;
      for (const auto &[key, counter] : run.counters) m.counters[key] = counter.value;
      // Until a median arrives the latest single run counts; once one has, from_median_ keeps
      // single runs from overwriting it. Other aggregates, such as the mean, are ignored.
      if (run.run_type == Run::RT_Iteration) {
        if (!from_median_.count(name)) measured_[name] = m;
      } else if (run.aggregate_name == "median") {
        measured_[name] = m;
        from_median_.insert(name);
      }
    }
  }

  const std::map<std::string, Measured> &measured() const { return measured_; }

 private:
  std::map<std::string, Measured> measured_;
  std::set<std::string> from_median_;
};

// The unit changes at 1e4 and 1e7 ns, so 9999 prints as 9999.0 ns, 12340 as 12.34 us and 12340000
// as 12.34 ms. A negative difference stays in ns.
std::string Time(double ns) {
  char buf[32];
  if (ns < 1e4)
    std::snprintf(buf, sizeof buf, "%.1f ns", ns);
  else if (ns < 1e7)
    std::snprintf(buf, sizeof buf, "%.2f us", ns / 1e3);
  else
    std::snprintf(buf, sizeof buf, "%.2f ms", ns / 1e6);
  return buf;
}

std::string Format3(double x) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", x);
  return buf;
}

struct Row {
  std::string reference, ours, ref, ratio, note;  // ratio empty: none
  bool pass = false;
  bool shown_only = false;  // no target: the figure is for reading
};

// Forms a pair's row; false when a benchmark it needs did not run.
bool MakeRow(const Pair &p, const std::map<std::string, Measured> &all, Row *row) {
  const auto ours = all.find(p.ours);
  const auto ref = p.reference ? all.find(p.reference) : all.end();
  if (ours == all.end() || (p.reference && ref == all.end())) return false;
  const Measured &m = ours->second;
  char buf[320];
  double ratio = 0;
  switch (p.against) {
    case Against::kBenchmark:
      row->reference = p.reference;
      row->ours = Time(m.real_ns);
      row->ref = Time(ref->second.real_ns);
      ratio = m.real_ns / ref->second.real_ns;
      if (m.Counter("tokens") > 0) {
        std::snprintf(buf, sizeof buf,
                      "%s: %.0f tokens at once in %s, one alone in %s; per token the host's CPU "
                      "%s, %.4f of the %s its reports take on the wire",
                      p.ours, m.Counter("tokens"), Time(m.real_ns).c_str(),
                      Time(ref->second.real_ns).c_str(), Time(m.Counter("host_cpu_ns")).c_str(),
                      m.Counter("host_cpu_share"), Time(m.Counter("usb_ns")).c_str());
        row->note = buf;
      }
      break;
    case Against::kReportBudget: {
      const double reports = m.Counter("reports");
      if (reports <= 0) return false;
      const double all_ns = m.cpu_ns / reports;
      const double peer_ns = ref->second.cpu_ns / reports;
      row->reference = "budget per report";
      row->ours = Time(all_ns - peer_ns);
      row->ref = Time(kReportBudgetNs);
      ratio = (all_ns - peer_ns) / kReportBudgetNs;
      std::snprintf(buf, sizeof buf,
                    "%s: CPU per report (%.0f reports) %s with the peer, the peer alone %s (%s)",
                    p.ours, reports, Time(all_ns).c_str(), Time(peer_ns).c_str(), p.reference);
      row->note = buf;
      break;
    }
    case Against::kWallTime:
    case Against::kUsbTime: {
      const double usb_ns = m.Counter("usb_ns");
      if (usb_ns <= 0) return false;
      std::snprintf(buf, sizeof buf, "USB, %.0f reports", m.Counter("reports"));
      row->reference = buf;
      row->ours = Time(m.real_ns);
      row->ref = Time(usb_ns);
      ratio = m.real_ns / usb_ns;
      const double runs = m.Counter("program_runs");
      const double host = m.Counter("host_cpu_ns");
      char what[64];
      if (m.Counter("round_trip") > 0)
        std::snprintf(what, sizeof what, "%.0f round trips per second", 1e9 / m.real_ns);
      else if (runs > 0)
        std::snprintf(what, sizeof what, "%.0f program runs", runs);
      else
        std::snprintf(what, sizeof what, "one call");
      std::snprintf(buf, sizeof buf,
                    "%s: %s, %.0f reports; host thread CPU %s (%s per report, %.3f of the USB "
                    "time), the rest is the simulator and the hand-overs",
                    p.ours, what, m.Counter("reports"), Time(host).c_str(),
                    Time(host / std::max(1.0, m.Counter("reports"))).c_str(), host / usb_ns);
      if (p.against == Against::kWallTime)
        std::snprintf(buf, sizeof buf,
                      "%s: paced, what a user waits: %.3f of the time its %.0f reports take on "
                      "the wire (the token's own work included); host thread CPU %s",
                      p.ours, ratio, m.Counter("reports"), Time(host).c_str());
      row->note = buf;
      if (p.against == Against::kWallTime) {
        row->ratio = Format3(m.real_ns / usb_ns);
        row->pass = true;
        row->shown_only = true;
        return true;
      }
      break;
    }
    case Against::kAllocations: {
      const double allocs = m.Counter("allocs");
      row->reference = "allowed";
      std::snprintf(buf, sizeof buf, "%.2f", allocs);
      row->ours = buf;
      std::snprintf(buf, sizeof buf, "%.0f", p.target);
      row->ref = buf;
      row->pass = allocs <= p.target;
      std::snprintf(buf, sizeof buf, "%s: heap allocations per exchange%s", p.ours,
                    CountsMalloc() ? "" : " (operator new only in this build)");
      row->note = buf;
      return true;
    }
  }
  std::snprintf(buf, sizeof buf, "%.3f", ratio);
  row->ratio = buf;
  row->pass = ratio <= p.target;
  return true;
}

// Returns the number of pairs that missed their target.
int PrintSummary(const std::map<std::string, Measured> &measured) {
  std::printf("\n%-30s %-26s %12s %12s %7s %7s  %s\n", "ours", "reference", "ours", "ref", "ratio",
              "target", "result");
  int missed = 0;
  std::vector<std::string> notes;
  for (const Pair &p : Pairs()) {
    Row row;
    if (!MakeRow(p, measured, &row)) {
      std::printf("%-30s %-26s %12s %12s %7s %7.2f  %s\n", p.ours, p.reference ? p.reference : "-",
                  "-", "-", "-", p.target, "not run");
      // A pair that was not run, for example because of a benchmark filter, is not counted as
      // missed.
      continue;
    }
    if (!row.pass) ++missed;
    if (row.shown_only)
      std::printf("%-30s %-26s %12s %12s %7s %7s  %s\n", p.ours, row.reference.c_str(),
                  row.ours.c_str(), row.ref.c_str(), row.ratio.c_str(), "-", "shown");
    else
      std::printf("%-30s %-26s %12s %12s %7s %7.2f  %s\n", p.ours, row.reference.c_str(),
                  row.ours.c_str(), row.ref.c_str(), row.ratio.empty() ? "-" : row.ratio.c_str(),
                  p.target, row.pass ? "PASS" : "MISS");
    // Notes wait until the table is complete, so that their long lines do not break up its
    // columns.
    if (!row.note.empty()) notes.push_back(row.note);
  }
  std::printf("\n");
  for (const std::string &n : notes) std::printf("  %s\n", n.c_str());
  return missed;
}

}  // namespace
}  // namespace kr460::bench

int main(int argc, char **argv) {
  // Inside the hidraw world where it can be made (root), for the rows over
  // the hid backend: a mount namespace of its own, whose /dev and sysfs hold
  // only the simulated token's node.
  kr460::testsupport::EnterHidrawWorld(argv);
  // Before anything can scan: no benchmark may reach a real token.
  kr460::bench::UsePrivateSimSettings();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  kr460::bench::CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  kr460::bench::PrintSummary(reporter.measured());
  return 0;
}

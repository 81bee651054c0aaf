// Whole operations over the real `sim` socket transport, the simulator
// serving on its own thread in this process: a 6-byte command through the
// library, ReadData(0, 10240) through the application control and InitKR460
// through the issuing control. Each counts, once and through the relay, the
// reports it moves, which at one report per millisecond per direction (a
// full-speed USB HID link) gives the time the wire alone would take.
//
// Each runs twice: unpaced, its time is the host's and the simulator's cost;
// paced (the simulator answering no faster than a full-speed USB device, with
// a token's own time for file writes), its time is what a user waits. The
// command and ReadData run a third time over the `hid` backend, the unpaced
// token reached as a hidraw node through hidapi (the hidraw world of
// tests/support; skipped where the program cannot enter it): the same
// reports, each one more hop through the world's shim.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <exception>
#include <optional>
#include <string>

#include "bench/sim_world.h"
#include "kr460/kr460.h"
#include "kr460/kr460app.hpp"

namespace kr460::bench {
namespace {

constexpr double kUsbNsPerReport = 1e6;
constexpr int32_t kReadLength = 10240;

SimWorld *World(benchmark::State &state) {
  try {
    return &SimWorld::Get();
  } catch (const std::exception &e) {
    state.SkipWithError(e.what());
    return nullptr;
  }
}

void PutReports(benchmark::State &state, const ReportRelay &relay) {
  const double reports = static_cast<double>(relay.out_reports() + relay.in_reports());
  state.counters["reports"] = reports;
  state.counters["usb_ns"] = reports * kUsbNsPerReport;
}

// CPU time of the calling thread: the host's side of an operation, without
// the simulator's thread.
double ThreadCpuNs() {
  timespec ts = {};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

void PutHostCpu(benchmark::State &state, double host_ns) {
  state.counters["host_cpu_ns"] = benchmark::Counter(host_ns, benchmark::Counter::kAvgIterations);
}

enum class Timed { kUnpaced, kPaced, kHid };

// Where the timed runs go: straight to the simulator, to its paced twin, or
// to the simulator's token as a hidraw node. False (the run skipped) when
// there is no hidraw world.
bool RouteTimed(benchmark::State &state, SimWorld *world, Timed timed) {
  std::string why;
  switch (timed) {
    case Timed::kPaced:
      world->RoutePaced();
      return true;
    case Timed::kUnpaced:
      world->Route(false);
      return true;
    case Timed::kHid:
      if (world->RouteHid(&why)) return true;
      state.SkipWithError(("no hidraw world: " + why).c_str());
      return false;
  }
  return false;
}

kr460sim::Server &TimedServer(SimWorld *world, Timed timed) {
  return timed == Timed::kPaced ? world->paced_server() : world->server();
}

// The library's own open token, scanned afresh wherever the world routes it.
struct LibraryToken {
  KRContext context = {};
  bool open = false;
  LibraryToken() {
    uint32_t count = 1;
    open = KREnumTokens(&context, &count) == KR_OK && count == 1 && KROpenToken(&context) == KR_OK;
  }
  ~LibraryToken() {
    if (open) KRCloseToken(&context);
  }
};

void QueryCcSim(benchmark::State &state, Timed timed) {
  SimWorld *world = World(state);
  if (world == nullptr) return;
  uint8_t cc[4];
  {
    world->Route(true);
    LibraryToken token;
    world->relay().ResetCounts();
    const bool ok = token.open && KRQueryCC(&token.context, cc) == KR_OK;
    PutReports(state, world->relay());
    state.counters["round_trip"] = 1;
    world->Route(false);
    if (!ok) {
      state.SkipWithError("KRQueryCC through the relay failed");
      return;
    }
  }
  if (!RouteTimed(state, world, timed)) return;
  LibraryToken token;
  world->Route(false);
  if (!token.open) {
    state.SkipWithError("cannot open the simulated token");
    return;
  }
  const double cpu_start = ThreadCpuNs();
  for (auto _ : state) {
    if (KRQueryCC(&token.context, cc) != KR_OK) {
      state.SkipWithError("KRQueryCC failed");
      break;
    }
    benchmark::DoNotOptimize(cc);
  }
  PutHostCpu(state, ThreadCpuNs() - cpu_start);
  TimedServer(world, timed).ClearRequests(kTokenName);
}

// The application control, open with the user PIN verified.
struct AppSession {
  std::optional<KR460App> app = KR460App::Create();
  bool ready = app && app->Open() == 0 && app->VerifyPIN(0, kUserPin) == 0;
  ~AppSession() {
    if (app) app->Close();
  }
};

void ReadDataSim(benchmark::State &state, Timed timed) {
  SimWorld *world = World(state);
  if (world == nullptr) return;
  {
    world->Route(true);
    AppSession session;
    world->server().ClearRequests(kTokenName);
    world->relay().ResetCounts();
    const bool ok = session.ready && session.app->ReadData(0, kReadLength).has_value();
    PutReports(state, world->relay());
    double runs = 0;
    for (const kr460sim::RequestRecord &r : world->server().Requests(kTokenName))
      if (r.ins == 0xCF) ++runs;
    state.counters["program_runs"] = runs;
    world->Route(false);
    if (!ok) {
      state.SkipWithError("ReadData through the relay failed");
      return;
    }
  }
  if (!RouteTimed(state, world, timed)) return;
  AppSession session;
  world->Route(false);
  if (!session.ready) {
    state.SkipWithError("cannot open the simulated token with the user PIN");
    return;
  }
  const double cpu_start = ThreadCpuNs();
  for (auto _ : state) {
    std::optional<std::string> text = session.app->ReadData(0, kReadLength);
    if (!text.has_value()) {
      state.SkipWithError("ReadData failed");
      break;
    }
    benchmark::DoNotOptimize(text);
  }
  PutHostCpu(state, ThreadCpuNs() - cpu_start);
  TimedServer(world, timed).ClearRequests(kTokenName);
}

// Each InitKR460 gets a blank token: a ResetPIN first, outside the timing.
void InitKr460Sim(benchmark::State &state, Timed timed) {
  SimWorld *world = World(state);
  if (world == nullptr) return;
  const IssuerModule &issuer = world->issuer();
  if (issuer.create == nullptr) {
    state.SkipWithError("the issuing control is not built");
    return;
  }
  KRObject *obj = nullptr;
  if (issuer.create(&obj) != S_OK) {
    state.SkipWithError("cannot create the issuing control");
    return;
  }
  int32_t status = 0;
  world->Route(true);
  bool ok = issuer.reset(obj, kDevPin, &status) == S_OK;
  world->relay().ResetCounts();
  ok = ok && issuer.init(obj, kDevPin, &status) == S_OK;
  PutReports(state, world->relay());
  world->Route(false);
  if (!ok) {
    issuer.release(obj);
    state.SkipWithError("ResetPIN or InitKR460 through the relay failed");
    return;
  }
  // The control scans at every call: it goes where the timed runs go.
  if (!RouteTimed(state, world, timed)) {
    issuer.release(obj);
    return;
  }
  double host_ns = 0;
  for (auto _ : state) {
    ok = issuer.reset(obj, kDevPin, &status) == S_OK;
    const double cpu_start = ThreadCpuNs();
    const auto start = std::chrono::steady_clock::now();
    ok = ok && issuer.init(obj, kDevPin, &status) == S_OK;
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    host_ns += ThreadCpuNs() - cpu_start;
    state.SetIterationTime(took.count());
    if (!ok) {
      state.SkipWithError("ResetPIN or InitKR460 failed");
      break;
    }
  }
  PutHostCpu(state, host_ns);
  issuer.release(obj);
  world->Route(false);
  TimedServer(world, timed).ClearRequests(kTokenName);
}

BENCHMARK_CAPTURE(QueryCcSim, unpaced, Timed::kUnpaced)->Name("EndToEnd/QueryCC")->UseRealTime();
BENCHMARK_CAPTURE(ReadDataSim, unpaced, Timed::kUnpaced)
    ->Name("EndToEnd/ReadData10240")
    ->UseRealTime();
BENCHMARK_CAPTURE(InitKr460Sim, unpaced, Timed::kUnpaced)
    ->Name("EndToEnd/InitKR460")
    ->UseManualTime();
BENCHMARK_CAPTURE(QueryCcSim, hid, Timed::kHid)->Name("EndToEnd/QueryCC/hid")->UseRealTime();
BENCHMARK_CAPTURE(ReadDataSim, hid, Timed::kHid)->Name("EndToEnd/ReadData10240/hid")->UseRealTime();
BENCHMARK_CAPTURE(QueryCcSim, paced, Timed::kPaced)->Name("EndToEnd/QueryCC/paced")->UseRealTime();
BENCHMARK_CAPTURE(ReadDataSim, paced, Timed::kPaced)
    ->Name("EndToEnd/ReadData10240/paced")
    ->UseRealTime();
BENCHMARK_CAPTURE(InitKr460Sim, paced, Timed::kPaced)
    ->Name("EndToEnd/InitKR460/paced")
    ->UseManualTime()
    ->Iterations(5);

}  // namespace
}  // namespace kr460::bench

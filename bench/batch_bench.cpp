// Issuing 1, 4 and 16 tokens at once, as `kr460 issue --each` does (one scan,
// one worker per token running the control's steps), against a simulator
// paced like full-speed USB devices on a multi-TT hub: each token has its
// own frames, so sixteen tokens should take no longer than one. Each run is
// preceded, outside its timing, by a reset of the same tokens.
//
// The figure is the wall time for N tokens over the wall time for one, in the
// same run of the benchmark binary. Beside it, per token, the CPU time of its
// worker thread (the host's whole share of its issue) as a part of the time
// its reports take on the wire.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/sim_world.h"
#include "host/batch_run.h"
#include "simulator/sim_harness.h"

namespace kr460::bench {
namespace {

namespace fs = std::filesystem;

constexpr int kMostTokens = 16;
constexpr double kUsbNsPerReport = 1e6;

double ThreadCpuNs() {
  timespec ts = {};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

std::string TokenName(int i) {
  std::string name = "b";
  if (i < 10) name += '0';
  name += std::to_string(i);
  return name;
}

// Sixteen tokens in a store of their own, served paced into a sim dir of
// their own, and the issuing files.
class BatchWorld {
 public:
  static BatchWorld &Get() {
    static std::unique_ptr<BatchWorld> world(new BatchWorld());
    return *world;
  }

  kr460sim::Server &server() { return *server_; }
  const issuer::IssuingFiles &folder() const { return folder_; }

  // Leaves the first n tokens plugged in and sends the library to them.
  void Plug(int n) {
    for (int i = 0; i < kMostTokens; ++i) {
      const std::string name = TokenName(i);
      if (i < n && !server_->IsPlugged(name)) server_->Plug(name);
      if (i >= n && server_->IsPlugged(name)) server_->Unplug(name);
    }
    setenv("KR460_SIM_DIR", sim_dir_.c_str(), 1);
  }

 private:
  BatchWorld() {
    const std::string root = PrivateRoot().string();
    if (root.empty()) throw std::runtime_error("private settings not in place");
    const std::string store = root + "/batch-store";
    sim_dir_ = root + "/batch-sim";
    files_ = root + "/batch-issuing";
    fs::create_directories(store);
    for (int i = 0; i < kMostTokens; ++i) {
      kr460sim::TokenSpec token;
      token.name = TokenName(i);
      token.serial = {0x42, 0x41, 0x54, 0x43, 0x48, 0x00, 0x00, static_cast<uint8_t>(i)};
      token.user_pin.assign(kUserPin, kUserPin + 8);
      token.dev_pin.assign(kDevPin, kDevPin + 24);
      token.pin_hash_rounds = 100;
      kr460sim::CreateToken(store, token);
    }
    kr460sim::WriteIssuingFiles(files_);
    uint64_t bytes = 0;
    std::string why;
    if (!issuer::OpenIssuingFiles(files_, &folder_, &bytes, &why)) throw std::runtime_error(why);
    kr460sim::ServerOptions options;
    options.pace = kr460sim::Pace::kUsbFs;
    server_ = std::make_unique<kr460sim::Server>(store, sim_dir_, options);
  }

  std::string sim_dir_, files_;
  issuer::IssuingFiles folder_;
  std::unique_ptr<kr460sim::Server> server_;
};

// Each worker's CPU time: its first step and its end both come on its own
// thread.
class WorkerCpu : public host::BatchObserver {
 public:
  explicit WorkerCpu(std::size_t n) : start_(n), used_(n) {}
  void Opened(std::size_t, const std::string &) override {}
  void Step(std::size_t token, issuer::TokenStep step, const char *, uint32_t, uint32_t) override {
    if (step == issuer::TokenStep::kOpen) start_[token] = ThreadCpuNs();
  }
  void Loaded(std::size_t, const char *, uint32_t, uint32_t, uint32_t) override {}
  void Finished(std::size_t token, const host::TokenOutcome &) override {
    used_[token] = ThreadCpuNs() - start_[token];
  }
  double used(std::size_t token) const { return used_[token]; }

 private:
  std::vector<double> start_, used_;
};

// One batch: scan, then the job on every token. False when a token failed.
bool Batch(host::BatchJob job, WorkerCpu *cpu, std::size_t expected) {
  host::BatchTokens tokens;
  std::string error;
  if (!host::ScanTokens(&tokens, &error) || tokens.records.size() != expected) return false;
  WorkerCpu ignored(expected);
  const std::vector<host::TokenOutcome> outcomes = host::RunBatch(
      job, &tokens, kDevPin, &BatchWorld::Get().folder(), cpu != nullptr ? cpu : &ignored);
  for (const host::TokenOutcome &o : outcomes)
    if (o.code != 0) return false;
  return true;
}

void IssueEach(benchmark::State &state, int n) {
  BatchWorld *world = nullptr;
  try {
    world = &BatchWorld::Get();
  } catch (const std::exception &e) {
    state.SkipWithError(e.what());
    return;
  }
  const char *was = std::getenv("KR460_SIM_DIR");
  const std::string routed = was != nullptr ? was : "";
  world->Plug(n);
  const auto count = static_cast<std::size_t>(n);
  double cpu_share = 0, cpu_ns = 0, wire_ns = 0;
  int runs = 0;
  for (auto _ : state) {
    if (!Batch(host::BatchJob::kReset, nullptr, count)) {
      state.SkipWithError("the reset before the issue failed");
      break;
    }
    for (int i = 0; i < n; ++i) world->server().ClearRequests(TokenName(i));
    WorkerCpu cpu(count);
    const auto start = std::chrono::steady_clock::now();
    const bool ok = Batch(host::BatchJob::kIssue, &cpu, count);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count());
    if (!ok) {
      state.SkipWithError("a token was not issued");
      break;
    }
    for (int i = 0; i < n; ++i) {
      double reports = 0;
      for (const kr460sim::ExchangeRecord &e : world->server().Exchanges(TokenName(i)))
        reports += static_cast<double>(e.reports_in + e.reports_out);
      const double wire = reports * kUsbNsPerReport;
      const double used = cpu.used(static_cast<std::size_t>(i));
      cpu_ns += used;
      wire_ns += wire;
      cpu_share += wire > 0 ? used / wire : 0;
    }
    runs += n;
  }
  setenv("KR460_SIM_DIR", routed.c_str(), 1);
  if (runs == 0) return;
  state.counters["tokens"] = n;
  state.counters["host_cpu_share"] = cpu_share / runs;
  state.counters["host_cpu_ns"] = cpu_ns / runs;
  state.counters["usb_ns"] = wire_ns / runs;
}

// Each size its own name, so that the summary can set them side by side.
BENCHMARK_CAPTURE(IssueEach, one, 1)
    ->Name("BatchIssue/1")
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(IssueEach, four, 4)
    ->Name("BatchIssue/4")
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(IssueEach, sixteen, kMostTokens)
    ->Name("BatchIssue/16")
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kr460::bench

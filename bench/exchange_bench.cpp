// KRExchange's host-side cost per report through an in-memory loopback peer
// that answers at once, the peer's own share measured alone, and the heap
// allocations one exchange makes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/alloc_count.h"
#include "bench/loopback_peer.h"
#include "tokenlib/exchange.h"

namespace kr460::bench {
namespace {

constexpr uint8_t kSessionKey[8] = {0x3B, 0x91, 0x0E, 0xC4, 0x57, 0xA2, 0x68, 0xF0};

// One command and its answer, the peer primed with both and checked by one
// exchange before anything is timed.
class Exchange {
 public:
  // A command of `command_length` message bytes; an answer of `data_length`
  // data bytes and the status word 90 00.
  Exchange(size_t command_length, size_t data_length)
      : command_(Command(command_length)),
        answer_(Answer(data_length)),
        peer_(kSessionKey, answer_.data(), answer_.size()) {
    peer_.Learn(command_.data(), command_.size());
    ready_ = Run() == KR_OK && block_.response_length == data_length &&
             std::memcmp(block_.message + 6, answer_.data(), data_length) == 0 && peer_.Learned();
  }

  // The command pattern's share: build the block, then exchange it.
  uint32_t Run() {
    std::memcpy(block_.message, command_.data(), command_.size());
    block_.send_length = static_cast<uint16_t>(command_.size());
    return KRExchange(peer_.handle(), &block_, kSessionKey, 30000);
  }

  bool ready() const { return ready_ && peer_.in_step(); }
  LoopbackPeer &peer() { return peer_; }
  double reports() const { return static_cast<double>(peer_.out_reports() + peer_.in_reports()); }
  const KRCommandBlock &block() const { return block_; }

 private:
  static std::vector<uint8_t> Command(size_t length) {
    std::vector<uint8_t> m(length);
    for (size_t i = 0; i < length; ++i) m[i] = static_cast<uint8_t>(i * 131 + 7);
    m[0] = 0x00;
    m[1] = length > 6 ? 0xD6 : 0xCC;  // any instruction but 0x47: enciphered
    m[4] = static_cast<uint8_t>((length - 6) & 0xFF);
    m[5] = static_cast<uint8_t>((length - 6) >> 8);
    return m;
  }
  static std::vector<uint8_t> Answer(size_t data_length) {
    std::vector<uint8_t> a(data_length + 2);
    for (size_t i = 0; i < data_length; ++i) a[i] = static_cast<uint8_t>(i * 29 + 3);
    a[data_length] = 0x90;
    a[data_length + 1] = 0x00;
    return a;
  }

  std::vector<uint8_t> command_, answer_;
  LoopbackPeer peer_;
  KRCommandBlock block_ = {};
  bool ready_ = false;
};

void ExchangeOurs(benchmark::State &state, size_t command_length, size_t data_length) {
  Exchange x(command_length, data_length);
  if (!x.ready()) {
    state.SkipWithError("the loopback exchange does not round-trip");
    return;
  }
  uint32_t failed = 0;
  for (auto _ : state) {
    failed |= x.Run();
    benchmark::DoNotOptimize(x.block());
  }
  if (failed != 0 || !x.peer().in_step()) state.SkipWithError("an exchange failed");
  state.counters["reports"] = x.reports();
}

void ExchangePeer(benchmark::State &state, size_t command_length, size_t data_length) {
  Exchange x(command_length, data_length);
  if (!x.ready()) {
    state.SkipWithError("the loopback exchange does not round-trip");
    return;
  }
  for (auto _ : state) {
    x.peer().RunPeerOnly();
    benchmark::ClobberMemory();
  }
  state.counters["reports"] = x.reports();
}

// True when the count sees an operator new and (where it is hooked) a malloc.
bool CountSeesAllocations() {
  const uint64_t before = AllocationCount();
  int *volatile n = new int(1);
  delete n;
  void *volatile m = std::malloc(16);
  std::free(m);
  return AllocationCount() - before >= (CountsMalloc() ? 2u : 1u);
}

// Both exchanges in turn, counting every allocation made in between.
void AllocationsPerExchange(benchmark::State &state) {
  if (!CountSeesAllocations()) {
    state.SkipWithError("the allocation count misses allocations");
    return;
  }
  Exchange small(6, 0);
  Exchange large(KR_MESSAGE_SIZE, KR_DATA_MAX - 2);
  if (!small.ready() || !large.ready()) {
    state.SkipWithError("the loopback exchange does not round-trip");
    return;
  }
  uint64_t allocations = 0;
  uint64_t exchanges = 0;
  uint32_t failed = 0;
  for (auto _ : state) {
    const uint64_t before = AllocationCount();
    failed |= small.Run();
    failed |= large.Run();
    allocations += AllocationCount() - before;
    exchanges += 2;
  }
  if (failed != 0) state.SkipWithError("an exchange failed");
  state.counters["allocs"] = static_cast<double>(allocations) / static_cast<double>(exchanges);
}

// 6-byte command, bare status word: one report each way. 1030-byte command,
// an answer that fills the 1024-byte response area (1022 data bytes and the
// status word): 18 reports each way.
BENCHMARK_CAPTURE(ExchangeOurs, small, 6, 0)->Name("Exchange6/kr460");
BENCHMARK_CAPTURE(ExchangePeer, small, 6, 0)->Name("Exchange6/peer");
BENCHMARK_CAPTURE(ExchangeOurs, large, KR_MESSAGE_SIZE, KR_DATA_MAX - 2)
    ->Name("Exchange1030/kr460");
BENCHMARK_CAPTURE(ExchangePeer, large, KR_MESSAGE_SIZE, KR_DATA_MAX - 2)->Name("Exchange1030/peer");
BENCHMARK(AllocationsPerExchange)->Name("Allocations/KRExchange");

}  // namespace
}  // namespace kr460::bench

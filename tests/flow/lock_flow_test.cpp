// Two processes and several threads drive one simulated token at once. The
// token delivers every input report to every open connection, so only the
// device lock (and the flush at the start of each exchange) keeps each
// answer with its question; the same load without the lock mixes them up.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "tests/flow/sim_flow.h"
#include "tokenlib/device_table.h"
#include "tokenlib/exchange.h"

namespace kr460::testing {
namespace {

constexpr int kFiles = 10;
constexpr int kThreads = 3;
constexpr int kQueriesPerThread = 400;
// The unlocked run stops at its first mixed-up answer; this only bounds it.
constexpr int kUnlockedQueriesPerThread = 20000;

uint16_t FileId(int i) { return static_cast<uint16_t>(0x1001 + i); }
uint16_t FileSize(int i) { return static_cast<uint16_t>(100 + 37 * i); }

// Lives in shared memory: both processes count into it.
struct Tally {
  std::atomic<int> right{0};
  std::atomic<int> wrong{0};
};

Tally *SharedTally() {
  void *p = mmap(nullptr, sizeof(Tally), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) std::abort();
  return new (p) Tally;
}

bool IsFileInfo(uint32_t result, const uint8_t d[3], int i) {
  return result == KR_OK && (d[0] | d[1] << 8) == FileSize(i) && d[2] == 1;
}

// The library's command path: the exchange runs under the device lock.
bool LockedQuery(KRContext *ctx, int i) {
  uint8_t d[3] = {};
  return IsFileInfo(KRGetFileInfo(ctx, FileId(i), d), d, i);
}

// The same command, exchanged without taking the device lock.
bool UnlockedQuery(KRContext *ctx, int i) {
  tokenlib::DeviceEntry &entry = tokenlib::Table().entries[ctx->index];
  KRCommandBlock block;
  std::memset(&block, 0, sizeof block);
  const uint16_t id = FileId(i);
  const uint8_t header[6] = {0x00, 0xCE, static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8),
                             0x00, 0x00};
  std::memcpy(block.message, header, sizeof header);
  block.send_length = 6;
  const uint32_t result =
      KRExchange(&entry.device, &block, entry.session_key, entry.settings->timeout_ms);
  return block.response_length == 3 && IsFileInfo(result, block.message + 6, i);
}

// Several threads of this process share one open context's entry. An
// unlocked run stops at the first mixed-up answer.
void Drive(const KRContext &ctx, bool (*query)(KRContext *, int), bool stop_at_wrong, int seed,
           Tally *tally) {
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      KRContext mine = ctx;
      const int queries = stop_at_wrong ? kUnlockedQueriesPerThread : kQueriesPerThread;
      for (int n = 0; n < queries; ++n) {
        if (stop_at_wrong && tally->wrong.load() > 0) return;
        const int i = (seed + 3 * t + 7 * n) % kFiles;
        (query(&mine, i) ? tally->right : tally->wrong).fetch_add(1);
      }
    });
  }
  for (std::thread &t : threads) t.join();
}

class LockFlow : public SimFlow {
 protected:
  // A token with kFiles files of distinct sizes in its root.
  void MakeToken() {
    CreateToken("t1", 0x11);
    Serve();
    KRContext ctx = OpenFirst();
    ASSERT_EQ(KRVerifyPin(&ctx, kDevPin.data(), 24, KR_PIN_DEVELOPER), KR_OK);
    for (int i = 0; i < kFiles; ++i) {
      char id[5];
      std::snprintf(id, sizeof id, "%04X", FileId(i));
      ASSERT_EQ(KRCreateFile(&ctx, id, FileSize(i), 1), KR_OK);
    }
    ASSERT_EQ(KRCloseToken(&ctx), KR_OK);
  }

  // This process and a forked one, each with its own scan, open, connection
  // and lock handle, drive the token at the same time.
  Tally *RunTwoProcesses(bool (*query)(KRContext *, int), bool stop_at_wrong) {
    Tally *tally = SharedTally();
    KRContext ctx = OpenFirst();
    int opened[2];
    if (pipe(opened) != 0) std::abort();
    const pid_t child = fork();
    if (child < 0) std::abort();
    if (child == 0) {
      std::vector<KRContext> found;
      if (Scan(&found) != KR_OK || found.empty() || KROpenToken(&found[0]) != KR_OK) _exit(2);
      const char ready = 1;
      if (write(opened[1], &ready, 1) != 1) _exit(3);
      Drive(found[0], query, stop_at_wrong, 5, tally);
      KRCloseToken(&found[0]);
      _exit(0);
    }
    // Both start once the child's open is done: an unlocked run would
    // otherwise break into the open's own exchanges.
    close(opened[1]);
    char ready = 0;
    EXPECT_EQ(read(opened[0], &ready, 1), 1) << "the child could not open the token";
    close(opened[0]);
    Drive(ctx, query, stop_at_wrong, 0, tally);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    EXPECT_EQ(KRCloseToken(&ctx), KR_OK);
    return tally;
  }
};

TEST_F(LockFlow, EveryAnswerBelongsToItsQuestion) {
  ASSERT_NO_FATAL_FAILURE(MakeToken());
  Tally *tally = RunTwoProcesses(LockedQuery, false);
  EXPECT_EQ(tally->wrong.load(), 0);
  EXPECT_EQ(tally->right.load(), 2 * kThreads * kQueriesPerThread);
  munmap(tally, sizeof(Tally));
}

// Shows that the load above does collide when nothing keeps the exchanges
// apart (a short time limit keeps the lost answers cheap).
TEST_F(LockFlow, WithoutTheLockAnswersGetMixedUp) {
  setenv("KR460_TIMEOUT_MS", "100", 1);
  ASSERT_NO_FATAL_FAILURE(MakeToken());
  Tally *tally = RunTwoProcesses(UnlockedQuery, true);
  EXPECT_GT(tally->wrong.load(), 0);
  munmap(tally, sizeof(Tally));
}

}  // namespace
}  // namespace kr460::testing

// Two Wine processes and several threads in each drive one token of the
// Linux `kr460-sim serve --tcp` at once. The simulator delivers every input
// report to every open connection, so only the named-mutex device lock (and
// the flush at the start of each exchange) keeps each answer with its
// question; the same load without the lock mixes them up.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "tests/windows/win_flow.h"
#include "tokenlib/device_table.h"
#include "tokenlib/exchange.h"

namespace kr460::testing {
namespace {

constexpr int kFiles = 10;
constexpr int kThreads = 3;
constexpr int kQueriesPerThread = 150;
// The unlocked run stops at its first mixed-up answer; this only bounds it.
constexpr int kUnlockedQueriesPerThread = 5000;

uint16_t FileId(int i) { return static_cast<uint16_t>(0x1001 + i); }
uint16_t FileSize(int i) { return static_cast<uint16_t>(100 + 37 * i); }

// Shared by both processes through a named file mapping.
struct Tally {
  std::atomic<int> right{0};
  std::atomic<int> wrong{0};
  std::atomic<int> child_ready{0};
};

class SharedTally {
 public:
  explicit SharedTally(const std::string &name) {
    mapping_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(Tally),
                                  name.c_str());
    const bool fresh = mapping_ != nullptr && GetLastError() != ERROR_ALREADY_EXISTS;
    void *view = mapping_ != nullptr
                     ? MapViewOfFile(mapping_, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(Tally))
                     : nullptr;
    if (view == nullptr) std::abort();
    tally_ = fresh ? new (view) Tally : static_cast<Tally *>(view);
  }
  ~SharedTally() {
    UnmapViewOfFile(tally_);
    CloseHandle(mapping_);
  }
  Tally *operator->() { return tally_; }
  Tally *get() { return tally_; }

 private:
  HANDLE mapping_ = nullptr;
  Tally *tally_ = nullptr;
};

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
void Drive(const KRContext &ctx, bool locked, int seed, Tally *tally) {
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      KRContext mine = ctx;
      const int queries = locked ? kQueriesPerThread : kUnlockedQueriesPerThread;
      for (int n = 0; n < queries; ++n) {
        if (!locked && tally->wrong.load() > 0) return;
        const int i = (seed + 3 * t + 7 * n) % kFiles;
        ((locked ? LockedQuery : UnlockedQuery)(&mine, i) ? tally->right : tally->wrong)
            .fetch_add(1);
      }
    });
  }
  for (std::thread &t : threads) t.join();
}

std::string TallyName() {
  return "Local\\kr460-lock-flow-" + std::to_string(GetCurrentProcessId());
}

class WinLockFlow : public WinFlow {
 protected:
  // A token with kFiles files of distinct sizes in its root.
  void MakeToken() {
    CreateToken("t1", 0x11);
    ASSERT_NO_FATAL_FAILURE(Serve());
    KRContext ctx = OpenFirst();
    ASSERT_EQ(
        KRVerifyPin(&ctx, reinterpret_cast<const uint8_t *>(kDevPin.data()), 24, KR_PIN_DEVELOPER),
        KR_OK);
    for (int i = 0; i < kFiles; ++i) {
      char id[5];
      std::snprintf(id, sizeof id, "%04X", FileId(i));
      ASSERT_EQ(KRCreateFile(&ctx, id, FileSize(i), 1), KR_OK);
    }
    ASSERT_EQ(KRCloseToken(&ctx), KR_OK);
  }

  // This process and a second Wine process (this program again, running
  // only the child case), each with its own scan, open, connection and lock
  // handle, drive the token at the same time.
  void RunTwoProcesses(bool locked, Tally *tally) {
    KRContext ctx = OpenFirst();
    SetEnv("KR460_LOCK_CHILD", std::string(locked ? "locked " : "unlocked ") + TallyName());
    std::thread child([&] {
      EXPECT_EQ(RunThisProgram("--gtest_filter=WinLockChild.*", 120000), 0)
          << "the second process failed";
    });
    // Both start once the child's open is done: an unlocked run would
    // otherwise break into the open's own exchanges.
    EXPECT_TRUE(WaitUntil([&] { return tally->child_ready.load() != 0; }, 60000))
        << "the child did not open";
    UnsetEnv("KR460_LOCK_CHILD");
    Drive(ctx, locked, 0, tally);
    child.join();
    EXPECT_EQ(KRCloseToken(&ctx), KR_OK);
  }
};

TEST_F(WinLockFlow, EveryAnswerBelongsToItsQuestion) {
  ASSERT_NO_FATAL_FAILURE(MakeToken());
  SharedTally tally(TallyName());
  RunTwoProcesses(true, tally.get());
  EXPECT_EQ(tally->wrong.load(), 0);
  EXPECT_EQ(tally->right.load(), 2 * kThreads * kQueriesPerThread);
}

// Shows that the load above does collide when nothing keeps the exchanges
// apart (a short time limit keeps the lost answers cheap).
TEST_F(WinLockFlow, WithoutTheLockAnswersGetMixedUp) {
  SetEnv("KR460_TIMEOUT_MS", "100");
  ASSERT_NO_FATAL_FAILURE(MakeToken());
  SharedTally tally(TallyName());
  RunTwoProcesses(false, tally.get());
  EXPECT_GT(tally->wrong.load(), 0);
}

// The second process of the lock tests; skipped unless started by them.
TEST(WinLockChild, DrivesTheSameToken) {
  const char *role = std::getenv("KR460_LOCK_CHILD");
  if (role == nullptr) GTEST_SKIP() << "runs as the second process only";
  const std::string text = role;
  const bool locked = text.rfind("locked ", 0) == 0;
  SharedTally tally(text.substr(text.find(' ') + 1));
  uint32_t count = 0;
  KREnumTokens(nullptr, &count);
  std::vector<KRContext> found(count);
  ASSERT_EQ(KREnumTokens(found.data(), &count), KR_OK);
  ASSERT_EQ(KROpenToken(&found.at(0)), KR_OK);
  tally->child_ready = 1;
  Drive(found[0], locked, 5, tally.get());
  EXPECT_EQ(KRCloseToken(&found[0]), KR_OK);
}

}  // namespace
}  // namespace kr460::testing

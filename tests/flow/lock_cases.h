// The device lock, for both forms (flow_form.h): two processes and several
// threads in each drive one simulated token at once. The simulator delivers
// every input report to every open connection, so only the device lock (and
// the flush at the start of each exchange) keeps each answer with its
// question; the same load without the lock mixes them up.
//
// Besides the fixture of flow_form.h, a form's lock fixture offers:
//   SharedTally                      a Tally both processes count into
//                                    (default-constructed, operator->, get)
//   RunTwoProcesses(locked, tally)   this process and a second one, each with
//                                    its own scan, open, connection and lock
//                                    handle, Drive the token at the same time
//   kQueriesPerThread, kUnlockedQueriesPerThread
// Included by one test file of each form, after the form's fixture, which
// instantiates them.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "kr460/kr460.h"
#include "tests/flow/flow_form.h"
#include "tokenlib/device_table.h"
#include "tokenlib/exchange.h"

namespace kr460::testing {

inline constexpr int kLockFiles = 10;
inline constexpr int kLockThreads = 3;

inline uint16_t LockFileId(int i) { return static_cast<uint16_t>(0x1001 + i); }
inline uint16_t LockFileSize(int i) { return static_cast<uint16_t>(100 + 37 * i); }

// Lives in memory both processes share.
struct Tally {
  std::atomic<int> right{0};
  std::atomic<int> wrong{0};
  std::atomic<int> child_ready{0};
};

inline bool IsFileInfo(uint32_t result, const uint8_t d[3], int i) {
  return result == KR_OK && (d[0] | d[1] << 8) == LockFileSize(i) && d[2] == 1;
}

// The library's command path: the exchange runs under the device lock.
inline bool LockedQuery(KRContext *ctx, int i) {
  uint8_t d[3] = {};
  return IsFileInfo(KRGetFileInfo(ctx, LockFileId(i), d), d, i);
}

// The same command, exchanged without taking the device lock.
inline bool UnlockedQuery(KRContext *ctx, int i) {
  tokenlib::DeviceEntry &entry = tokenlib::Table().entries[ctx->index];
  KRCommandBlock block;
  std::memset(&block, 0, sizeof block);
  const uint16_t id = LockFileId(i);
  const uint8_t header[6] = {0x00, 0xCE, static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8),
                             0x00, 0x00};
  std::memcpy(block.message, header, sizeof header);
  block.send_length = 6;
  const uint32_t result =
      KRExchange(&entry.device, &block, entry.session_key, entry.settings->timeout_ms);
  return block.response_length == 3 && IsFileInfo(result, block.message + 6, i);
}

// Several threads of this process share one open context's entry, each
// sending `queries`. An unlocked run stops at the first mixed-up answer.
inline void Drive(const KRContext &ctx, bool locked, int seed, int queries, Tally *tally) {
  std::vector<std::thread> threads;
  for (int t = 0; t < kLockThreads; ++t) {
    threads.emplace_back([&, t] {
      KRContext mine = ctx;
      for (int n = 0; n < queries; ++n) {
        if (!locked && tally->wrong.load() > 0) return;
        const int i = (seed + 3 * t + 7 * n) % kLockFiles;
        ((locked ? LockedQuery : UnlockedQuery)(&mine, i) ? tally->right : tally->wrong)
            .fetch_add(1);
      }
    });
  }
  for (std::thread &t : threads) t.join();
}

template <typename Form>
class LockFlow : public Form {
 protected:
  // A token with kLockFiles files of distinct sizes in its root.
  void MakeToken() {
    this->CreateToken("t1", 0x11);
    ASSERT_NO_FATAL_FAILURE(this->Serve());
    KRContext ctx = OpenFirstToken();
    const std::string dev_pin(24, 'D');
    ASSERT_EQ(
        KRVerifyPin(&ctx, reinterpret_cast<const uint8_t *>(dev_pin.data()), 24, KR_PIN_DEVELOPER),
        KR_OK);
    for (int i = 0; i < kLockFiles; ++i) {
      char id[5];
      std::snprintf(id, sizeof id, "%04X", LockFileId(i));
      ASSERT_EQ(KRCreateFile(&ctx, id, LockFileSize(i), 1), KR_OK);
    }
    ASSERT_EQ(KRCloseToken(&ctx), KR_OK);
  }
};

TYPED_TEST_SUITE_P(LockFlow);

TYPED_TEST_P(LockFlow, EveryAnswerBelongsToItsQuestion) {
  ASSERT_NO_FATAL_FAILURE(this->MakeToken());
  typename TypeParam::SharedTally tally;
  this->RunTwoProcesses(true, tally.get());
  EXPECT_EQ(tally->wrong.load(), 0);
  EXPECT_EQ(tally->right.load(), 2 * kLockThreads * TypeParam::kQueriesPerThread);
}

// Shows that the load above does collide when nothing keeps the exchanges
// apart (a short time limit keeps the lost answers cheap).
TYPED_TEST_P(LockFlow, WithoutTheLockAnswersGetMixedUp) {
  this->Setting("KR460_TIMEOUT_MS", "100");
  ASSERT_NO_FATAL_FAILURE(this->MakeToken());
  typename TypeParam::SharedTally tally;
  this->RunTwoProcesses(false, tally.get());
  EXPECT_GT(tally->wrong.load(), 0);
}

REGISTER_TYPED_TEST_SUITE_P(LockFlow, EveryAnswerBelongsToItsQuestion,
                            WithoutTheLockAnswersGetMixedUp);

}  // namespace kr460::testing

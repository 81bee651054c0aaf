// Whole flows against the token simulator over its real socket transport:
// scanning, open and close, unplugging, faulty answers, and the device lock
// under threads and a second process.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kr460/kr460.h"
#include "platform/device_backend.h"
#include "simulator/sim_harness.h"
#include "tests/support/sim_world.h"
#include "tokenlib/device_table.h"

// Drives the public KR calls end to end against simulated tokens. Each test creates tokens, serves
// them, scans to get contexts and opens one. That order matters, because a context works only
// until the next scan rewrites its entry. The device table belongs to the process, so the fixture
// resets its entries after each test. The lock test also starts this same binary again, with an
// environment variable that turns on the child test at the end.
extern char **environ;

namespace {

const std::vector<uint8_t> kUserPin = {'1', '2', '3', '4', '5', '6', '7', '8'};
const std::vector<uint8_t> kDevPin(24, 'D');
constexpr int kLockFiles = 4;  // files 1001.. queried by this process's threads
constexpr int kRounds = 400;   // queries per thread and per child

// Asks twice: a null buffer yields the count, then a buffer of that size is filled. With no token
// to report, the first result is returned as it stands and `records` keeps its earlier contents.
uint32_t Scan(std::vector<KRContext> *records) {
  uint32_t count = 0;
  const uint32_t first = KREnumTokens(nullptr, &count);
  if (first != KR_ERR_BUFFER_TOO_SMALL) return first;
  records->assign(count, KRContext{});
  return KREnumTokens(records->data(), &count);
}

// Each thread asks for the description of its own file: an answer that
// belongs to another thread's request shows as the wrong size.
int CountWrongAnswers(KRContext *ctx, uint16_t file_id, uint16_t size, int rounds) {
  int wrong = 0;
  for (int i = 0; i < rounds; ++i) {
    // Cleared in each round, so bytes left from the round before cannot pass as an answer.
    uint8_t desc[3] = {};
    const uint32_t rc = KRGetFileInfo(ctx, file_id, desc);
    // The size comes low byte first: 151 arrives as 0x97, 0x00. The third byte must be the 1 that
    // the lock test passes to KRCreateFile.
    if (rc != KR_OK || (desc[0] | desc[1] << 8) != size || desc[2] != 1) ++wrong;
  }
  return wrong;
}

// Gives each file a different size, 100, 117 and so on up to 219 for i = 7. Both processes compute
// it, so the child needs no message to know what to expect.
uint16_t FileSize(int i) { return static_cast<uint16_t>(100 + 17 * i); }

class SimFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("KR460_FLOW_CHILD");
    kr460::platform::OverrideBackendsForTesting({});
  }

  void TearDown() override {
    for (auto &e : kr460::tokenlib::Table().entries) kr460::tokenlib::ResetEntry(&e, "");
  }

  void Create(const std::string &name, uint8_t serial_byte) {
    kr460sim::TokenSpec token = kr460::testsupport::SimWorld::Token(name, serial_byte);
    token.serial.fill(serial_byte);
    token.user_pin = kUserPin;
    token.dev_pin = kDevPin;
    world_.CreateToken(token);
  }

  void Serve() { server_ = &world_.Serve(); }

  // One token "a", served, scanned into records_ and opened.
  KRContext &ServeOneOpen(uint8_t serial_byte) {
    Create("a", serial_byte);
    Serve();
    // EXPECT, since gtest's ASSERT macros need a function returning void. If the scan finds
    // nothing, at(0) throws instead of reading past the end.
    EXPECT_EQ(Scan(&records_), KR_OK);
    EXPECT_EQ(records_.size(), 1u);
    EXPECT_EQ(KROpenToken(&records_.at(0)), KR_OK);
    return records_.at(0);
  }

  kr460::testsupport::SimWorld world_{{.name = "kr460-flow", .timeout_ms = 1000}};
  // Points to the server that world_ hands out; null until Serve() has run.
  kr460sim::Server *server_ = nullptr;
  // ServeOneOpen returns a reference into this vector, so a later scan into it would overwrite the
  // caller's context.
  std::vector<KRContext> records_;
};

TEST_F(SimFlowTest, ScanCountsTokensAndNotesRefusingInterfaces) {
  Create("a", 0xA1);
  Create("b", 0xB2);
  Serve();
  server_->Unplug("a");
  server_->Unplug("b");
  std::vector<KRContext> records;
  EXPECT_EQ(Scan(&records), KR_OK);
  EXPECT_TRUE(records.empty());

  // An interface with other ids is passed over and leaves the result at KR_OK.
  server_->Pose({"keyboard", 0x046D, 0xC31C, 9, 0});
  EXPECT_EQ(Scan(&records), KR_OK);
  server_->Pose({"busy", 0x096E, 0x0304, 65, 1});
  // With no usable token present, the refusal itself becomes the result of the scan.
  EXPECT_EQ(Scan(&records), KR_ERR_SHARING);
  server_->Pose({"locked", 0x096E, 0x0304, 65, 2});
  EXPECT_EQ(Scan(&records), KR_ERR_ACCESS_DENIED);  // "locked" lists after "busy"

  // One usable token is enough for KR_OK, although both refusing interfaces are still there.
  server_->Plug("b");
  EXPECT_EQ(Scan(&records), KR_OK);
  EXPECT_EQ(records.size(), 1u);
  server_->Plug("a");
  EXPECT_EQ(Scan(&records), KR_OK);
  ASSERT_EQ(records.size(), 2u);
  const std::string sim = world_.sim_dir().string();
  // "a" was plugged in after "b" but takes entry 0, so the order does not follow plugging.
  EXPECT_STREQ(kr460::tokenlib::Table().entries[0].path, ("sim:" + sim + "/a.sock").c_str());
  EXPECT_STREQ(kr460::tokenlib::Table().entries[1].path, ("sim:" + sim + "/b.sock").c_str());
}

TEST_F(SimFlowTest, OpenRecoversTheSessionKeyThenCommandsRunUntilClose) {
  KRContext &ctx = ServeOneOpen(0x5E);

  const auto key = server_->SessionKey("a");
  // Compares the key recovered by the host with the one the simulator holds.
  EXPECT_EQ(0, std::memcmp(kr460::tokenlib::Table().entries[0].session_key, key.data(), 8));
  EXPECT_EQ(std::vector<uint8_t>(ctx.serial, ctx.serial + 8), std::vector<uint8_t>(8, 0x5E));
  const auto cc = kr460sim::CustomerCodeForSeed({});
  // Packs four bytes, lowest first: 11 22 33 44 gives 0x44332211. The casts come before the
  // shifts, so a high top byte cannot overflow a signed int.
  EXPECT_EQ(ctx.cc_value,
            uint32_t{cc[0]} | uint32_t{cc[1]} << 8 | uint32_t{cc[2]} << 16 | uint32_t{cc[3]} << 24);
  EXPECT_EQ(KRVerifyPin(&ctx, kUserPin.data(), 8, KR_PIN_USER), KR_OK);
  // The refused second open leaves the session usable, as the next call shows.
  EXPECT_EQ(KROpenToken(&ctx), KR_ERR_ALREADY_OPEN);
  EXPECT_EQ(KRSelectPath(&ctx, "\\"), KR_OK);

  // A rescan rewrites the entry: the old context is refused.
  std::vector<KRContext> again;
  // Scans into a separate vector, because ctx refers into records_ and must keep its old contents
  // to be refused.
  ASSERT_EQ(Scan(&again), KR_OK);
  EXPECT_EQ(KRSelectPath(&ctx, "\\"), KR_ERR_CONTEXT);
  ASSERT_EQ(KROpenToken(&again.at(0)), KR_OK);
  EXPECT_EQ(KRCloseToken(&again.at(0)), KR_OK);
  EXPECT_EQ(KRSelectPath(&again.at(0), "\\"), KR_ERR_CONTEXT);
}

TEST_F(SimFlowTest, UnpluggedTokens) {
  Create("a", 1);
  Serve();
  std::vector<KRContext> records;
  ASSERT_EQ(Scan(&records), KR_OK);
  server_->Unplug("a");
  EXPECT_EQ(KROpenToken(&records.at(0)), KR_ERR_NOT_CONNECTED);

  server_->Plug("a");
  ASSERT_EQ(Scan(&records), KR_OK);
  ASSERT_EQ(KROpenToken(&records.at(0)), KR_OK);
  // Pulled out while the answer is due: the exchange fails at once, and the
  // next one cannot even flush the gone device's input.
  server_->InjectFault("a", {kr460sim::FaultKind::kUnplugMidExchange, 0});
  uint8_t info[38];
  EXPECT_EQ(KRGetTokenInfo(&records.at(0), info), KR_ERR_COMMUNICATION);
  EXPECT_EQ(KRGetTokenInfo(&records.at(0), info), KR_ERR_FLUSH_FAILED);
  // Closing succeeds even though the device is gone.
  EXPECT_EQ(KRCloseToken(&records.at(0)), KR_OK);
}

TEST_F(SimFlowTest, FaultyAnswers) {
  Create("a", 1);
  Serve();
  std::vector<KRContext> records;
  ASSERT_EQ(Scan(&records), KR_OK);
  KRContext &ctx = records.at(0);

  server_->InjectFault("a", {kr460sim::FaultKind::kSessionBlockNotBelowModulus});
  EXPECT_EQ(KROpenToken(&ctx), KR_ERR_RSA_RANGE);
  // A failed open can still be closed, and the same context then opens without a new scan.
  EXPECT_EQ(KRCloseToken(&ctx), KR_OK);
  ASSERT_EQ(KROpenToken(&ctx), KR_OK);

  uint8_t info[38];
  for (auto kind : {kr460sim::FaultKind::kChunkOffset1024, kr460sim::FaultKind::kChunkLengthOver58,
                    kr460sim::FaultKind::kDropResponse}) {
    server_->InjectFault("a", {kind});
    EXPECT_EQ(KRGetTokenInfo(&ctx, info), KR_ERR_COMMUNICATION) << static_cast<int>(kind);
    // Each fault spoils one exchange only. This good answer also fills `info` for the comparison
    // below.
    EXPECT_EQ(KRGetTokenInfo(&ctx, info), KR_OK) << "the next exchange recovers";
  }
  // A status word split over the last two reports is still a status word.
  server_->InjectFault("a", {kr460sim::FaultKind::kShortLastChunk});
  uint8_t again[38];
  EXPECT_EQ(KRGetTokenInfo(&ctx, again), KR_OK);
  EXPECT_EQ(0, std::memcmp(info, again, sizeof info));
}

TEST_F(SimFlowTest, DeviceLockKeepsThreadsAndProcessesApart) {
  KRContext &ctx = ServeOneOpen(1);
  ASSERT_EQ(KRVerifyPin(&ctx, kDevPin.data(), 24, KR_PIN_DEVELOPER), KR_OK);
  // Creates files 0x1001 to 0x1008: the first four for the threads here, the other four for the
  // child.
  for (int i = 0; i < 2 * kLockFiles; ++i) {
    char id[5];
    std::snprintf(id, sizeof id, "%04X", 0x1001 + i);
    ASSERT_EQ(KRCreateFile(&ctx, id, FileSize(i), 1), KR_OK);
  }

  // A second process drives the other files of the same token meanwhile.
  setenv("KR460_FLOW_CHILD", "1", 1);
  char self[] = "/proc/self/exe";
  char filter[] = "--gtest_filter=SimFlowChild.DrivesTheOtherFiles";
  char *argv[] = {self, filter, nullptr};
  pid_t child = 0;
  // The child gets its own copy of the environment here, so the flag must be set before and can be
  // removed right after. Both changes happen before any thread starts, as setenv is not safe
  // beside threads reading the environment.
  ASSERT_EQ(posix_spawn(&child, self, nullptr, nullptr, argv, environ), 0);
  unsetenv("KR460_FLOW_CHILD");

  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  // All threads share one context. The index is captured by value, because the loop changes it
  // while threads run.
  for (int i = 0; i < kLockFiles; ++i)
    threads.emplace_back([&, i] {
      wrong += CountWrongAnswers(&ctx, static_cast<uint16_t>(0x1001 + i), FileSize(i), kRounds);
    });
  for (auto &t : threads) t.join();
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(wrong.load(), 0);
  // A skipped gtest run also exits with 0, so this result counts only if the flag reached the
  // child.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the second process saw wrong answers";
}

// The second process of the lock test; skipped unless started by it.
TEST(SimFlowChild, DrivesTheOtherFiles) {
  if (std::getenv("KR460_FLOW_CHILD") == nullptr) GTEST_SKIP() << "runs as the second process only";
  std::vector<KRContext> records;
  // The child scans and opens for itself; the parent's open session does not make this open fail.
  ASSERT_EQ(Scan(&records), KR_OK);
  ASSERT_EQ(KROpenToken(&records.at(0)), KR_OK);
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  // Takes i = 4 to 7, files 0x1005 to 0x1008 with sizes 168 to 219, none of which the parent
  // queries.
  for (int i = kLockFiles; i < 2 * kLockFiles; ++i)
    threads.emplace_back([&, i] {
      wrong += CountWrongAnswers(&records.at(0), static_cast<uint16_t>(0x1001 + i), FileSize(i),
                                 kRounds);
    });
  // The threads use the context in `records`, so they must end before it is closed.
  for (auto &t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(KRCloseToken(&records.at(0)), KR_OK);
}

}  // namespace

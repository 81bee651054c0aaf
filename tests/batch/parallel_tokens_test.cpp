// The library drives different tokens from different threads of one process
// at the same time, with nothing serialising them but each token's own
// device lock; two threads on one token take turns, exchange by exchange.
// The simulator, paced like a full-speed USB device, logs when each
// exchange began and ended at the token. Also the batch itself, in process:
// one worker per token and the live view's own thread.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/batch_run.h"
#include "host/batch_view.h"
#include "kr460/kr460.h"
#include "simulator/sim_harness.h"
#include "tests/support/temp_dir.h"

namespace kr460::testing {
namespace {

namespace fs = std::filesystem;
using kr460sim::ExchangeRecord;

constexpr uint8_t kInsTokenInfo = 0xCA;
constexpr uint8_t kInsQueryCC = 0xCC;
constexpr int kExchanges = 40;
constexpr char kDevPin[] = "abcdefghijklmnopqrstuvwx";

class ParallelTokens : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(dir_ / "kr460.conf").flush();
    setenv("KR460_CONFIG", (dir_ / "kr460.conf").c_str(), 1);
    setenv("KR460_BACKENDS", "sim", 1);
    setenv("KR460_SIM_DIR", (dir_ / "sim").c_str(), 1);
    setenv("KR460_CODEPAGE", "UTF-8", 1);
    unsetenv("KR460_DEV_PIN_FILE");
    fs::create_directories(dir_ / "store");
  }
  void TearDown() override { server_.reset(); }

  void Serve(int tokens, kr460sim::Pace pace) {
    for (int n = 1; n <= tokens; ++n) {
      kr460sim::TokenSpec t;
      t.name = "t";
      t.name += std::to_string(n);
      t.serial = {0x50, 0x41, 0x52, 0x41, 0x4C, 0x4C, 0x45, static_cast<uint8_t>(n)};
      t.user_pin.assign(8, '1');
      t.dev_pin.assign(kDevPin, kDevPin + 24);
      t.pin_hash_rounds = 100;
      kr460sim::CreateToken(dir_ / "store", t);
    }
    kr460sim::ServerOptions options;
    options.pace = pace;
    server_ = std::make_unique<kr460sim::Server>(dir_ / "store", dir_ / "sim", options);
  }

  std::vector<KRContext> ScanAll() {
    uint32_t count = 0;
    EXPECT_EQ(KREnumTokens(nullptr, &count), KR_ERR_BUFFER_TOO_SMALL);
    std::vector<KRContext> records(count);
    EXPECT_EQ(KREnumTokens(records.data(), &count), KR_OK);
    return records;
  }

  // The exchanges of one kind, in the order they began.
  std::vector<ExchangeRecord> Logged(const std::string &token, uint8_t ins) {
    std::vector<ExchangeRecord> out;
    for (const ExchangeRecord &e : server_->Exchanges(token))
      if (e.ins == ins) out.push_back(e);
    std::sort(out.begin(), out.end(), [](auto &a, auto &b) { return a.begin < b.begin; });
    return out;
  }

  testsupport::TempDir dir_;
  std::unique_ptr<kr460sim::Server> server_;
};

// Asks the token for its information `kExchanges` times, with `pause`
// between the exchanges; true when every answer carried its serial.
bool AskInfo(KRContext *token, uint8_t last_serial_byte,
             std::chrono::microseconds pause = std::chrono::microseconds(0)) {
  for (int i = 0; i < kExchanges; ++i) {
    uint8_t info[38] = {};
    if (KRGetTokenInfo(token, info) != KR_OK || info[33] != last_serial_byte) return false;
    std::this_thread::sleep_for(pause);
  }
  return true;
}

bool AskCC(KRContext *token, std::chrono::microseconds pause) {
  for (int i = 0; i < kExchanges; ++i) {
    uint8_t cc[4] = {};
    if (KRQueryCC(token, cc) != KR_OK) return false;
    std::this_thread::sleep_for(pause);
  }
  return true;
}

bool Overlap(const ExchangeRecord &a, const ExchangeRecord &b) {
  return a.begin < b.end && b.begin < a.end;
}

TEST_F(ParallelTokens, TwoThreadsOnTwoTokensExchangeAtTheSameTime) {
  Serve(2, kr460sim::Pace::kUsbFs);
  std::vector<KRContext> records = ScanAll();
  ASSERT_EQ(records.size(), 2u);
  bool ok[2] = {false, false};
  std::latch opened(2);  // both ask from the same moment on
  std::vector<std::thread> threads;
  for (size_t i = 0; i < 2; ++i)
    threads.emplace_back([&, i] {
      KRContext *token = &records[i];
      const bool open = KROpenToken(token) == KR_OK;
      opened.arrive_and_wait();
      if (!open) return;
      ok[i] = AskInfo(token, static_cast<uint8_t>(i + 1));
      KRCloseToken(token);
    });
  for (std::thread &t : threads) t.join();
  ASSERT_TRUE(ok[0] && ok[1]);

  // At the tokens, exchanges with one ran while exchanges with the other ran:
  // nothing in the process made them take turns, which would leave none (an
  // exchange that waits for the other's to end begins after it ended). How
  // many overlap depends on how often a loaded machine holds a thread back.
  const std::vector<ExchangeRecord> a = Logged("t1", kInsTokenInfo);
  const std::vector<ExchangeRecord> b = Logged("t2", kInsTokenInfo);
  ASSERT_EQ(a.size(), static_cast<size_t>(kExchanges) + 1);  // the open asks once too
  ASSERT_EQ(b.size(), a.size());
  size_t overlapping = 0;
  for (const ExchangeRecord &x : a)
    if (std::any_of(b.begin(), b.end(), [&](const ExchangeRecord &y) { return Overlap(x, y); }))
      ++overlapping;
  EXPECT_GT(overlapping, 0u) << overlapping << " of " << a.size();
}

TEST_F(ParallelTokens, TwoThreadsOnOneTokenTakeTurnsExchangeByExchange) {
  Serve(1, kr460sim::Pace::kUsbFs);
  std::vector<KRContext> records = ScanAll();
  ASSERT_EQ(records.size(), 1u);
  ASSERT_EQ(KROpenToken(&records[0]), KR_OK);
  server_->ClearRequests("t1");
  // Two threads, each with its own copy of the open record, one asking for
  // the information and one for the customer code, each with a little work
  // of its own between its exchanges (a thread that asks again at once
  // tends to win the lock again).
  const std::chrono::microseconds work(500);
  bool info_ok = false, cc_ok = false;
  std::thread info([&, mine = records[0]]() mutable { info_ok = AskInfo(&mine, 1, work); });
  std::thread cc([&, mine = records[0]]() mutable { cc_ok = AskCC(&mine, work); });
  info.join();
  cc.join();
  KRCloseToken(&records[0]);
  EXPECT_TRUE(info_ok);
  EXPECT_TRUE(cc_ok);

  std::vector<ExchangeRecord> all = server_->Exchanges("t1");
  ASSERT_EQ(all.size(), 2u * kExchanges);
  std::sort(all.begin(), all.end(), [](auto &x, auto &y) { return x.begin < y.begin; });
  // They ran at the same time: the two kinds are interleaved...
  const std::vector<ExchangeRecord> infos = Logged("t1", kInsTokenInfo);
  const std::vector<ExchangeRecord> ccs = Logged("t1", kInsQueryCC);
  ASSERT_FALSE(infos.empty());
  ASSERT_FALSE(ccs.empty());
  EXPECT_LT(ccs.front().begin, infos.back().begin);
  EXPECT_LT(infos.front().begin, ccs.back().begin);
  // ...and yet no exchange began before the one before it had ended.
  for (size_t i = 1; i < all.size(); ++i)
    EXPECT_GE(all[i].begin, all[i - 1].end) << "exchange " << i << " began inside the one before";
}

TEST_F(ParallelTokens, TheBatchIssuesEveryTokenFromItsOwnWorker) {
  Serve(4, kr460sim::Pace::kNone);
  const fs::path files = dir_.path() / "issuing";
  kr460sim::WriteIssuingFiles(files);
  issuer::IssuingFiles folder;
  uint64_t bytes = 0;
  std::string why;
  ASSERT_TRUE(issuer::OpenIssuingFiles(files.string(), &folder, &bytes, &why)) << why;

  host::BatchTokens tokens;
  std::string error;
  ASSERT_TRUE(host::ScanTokens(&tokens, &error)) << error;
  ASSERT_EQ(tokens.records.size(), 4u);
  ASSERT_EQ(tokens.paths.size(), 4u);
  // The live view draws into a file, redrawing from its own thread meanwhile.
  FILE *screen = std::tmpfile();
  ASSERT_NE(screen, nullptr);
  std::vector<host::TokenOutcome> outcomes;
  {
    host::BatchView view(host::BatchJob::kIssue, host::ViewMode::kLive, screen, 120, tokens.paths,
                         11792);
    view.Start();
    outcomes = host::RunBatch(host::BatchJob::kIssue, &tokens, kDevPin, &folder, &view);
    view.Stop();
  }
  ASSERT_EQ(outcomes.size(), 4u);
  for (size_t i = 0; i < outcomes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(outcomes[i].code, 0);
    EXPECT_EQ(outcomes[i].files, 8u);
    EXPECT_EQ(outcomes[i].path, tokens.paths[i]);
    std::string serial = "504152414C4C450";
    serial += std::to_string(i + 1);
    EXPECT_EQ(outcomes[i].serial, serial);
  }
  std::rewind(screen);
  std::string drawn;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, screen)) > 0;) drawn.append(buf, n);
  std::fclose(screen);
  EXPECT_NE(drawn.find("\x1b[4A"), std::string::npos);
  EXPECT_NE(drawn.rfind("504152414C4C4504  [################] 8/8  issued"), std::string::npos)
      << drawn;
}

}  // namespace
}  // namespace kr460::testing

// Faults across processes: a host killed in the middle of an exchange, a
// token pulled in the middle of a call, a simulator killed during a burst
// of writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include "kr460/kr460.h"
#include "simulator/store.h"
#include "tests/reliability/world.h"
#include "tests/support/exchange_wait.h"

namespace kr460::reliability {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

json ResultOf(const json &r) { return r.is_object() && r.contains("result") ? r["result"] : r; }

// A host with the application control open on the token and both PINs verified.
void OpenVerified(ScriptProcess &host, int *id) {
  ASSERT_TRUE(host.Ask(Create(++*id, "KR460App.KR460", "a")).contains("result"));
  ASSERT_EQ(ResultOf(host.Ask(Call(++*id, "a", "Open"))), json({{"hr", 0}, {"retval", 0}}));
  ASSERT_EQ(ResultOf(host.Ask(Call(++*id, "a", "VerifyPIN", {0, kUserPin})))["retval"], 0);
  ASSERT_EQ(ResultOf(host.Ask(Call(++*id, "a", "VerifyPIN", {1, kDevPin})))["retval"], 0);
}

// Waits until the token's engine has seen `n` requests (the server runs on
// its own thread).
void AwaitRequests(kr460sim::Server &server, size_t n) {
  ASSERT_TRUE(testsupport::AwaitRequests(server, "t1", n)) << "fewer than " << n << " requests";
}

class Faults : public ::testing::Test {
 protected:
  void SetUp() override {
    world_.AddIssuedToken("t1");
    server_ = &world_.Serve();
  }
  World world_;
  kr460sim::Server *server_ = nullptr;
};

// The victim holds the device lock and has a request in flight when it is
// killed; its answer then reaches the other open handle as stale reports.
TEST_F(Faults, HostKilledMidExchangeFreesTheLockAndStaleReportsAreFlushed) {
  ScriptProcess other, victim;
  int oid = 0, vid = 0;
  OpenVerified(other, &oid);
  OpenVerified(victim, &vid);
  ASSERT_EQ(ResultOf(other.Ask(Call(++oid, "a", "Write", {500, 6, "mine!"})))["retval"], 0);

  server_->ClearRequests("t1");
  server_->InjectFault("t1", {kr460sim::FaultKind::kDelayResponse, 1000, 1});
  victim.Send(Call(++vid, "a", "ReadData", {0, 64}) + "\n");
  AwaitRequests(*server_, 1);
  victim.Kill();
  const auto killed = std::chrono::steady_clock::now();
  // The late answer has gone out to `other`, after the victim's end.
  ASSERT_TRUE(testsupport::AwaitExchanges(*server_, "t1", 1)) << "the late answer never went out";
  const kr460sim::ExchangeRecord late = server_->Exchanges("t1").front();
  ASSERT_GT(late.reports_out, 0u);
  ASSERT_GT(late.end, killed) << "the answer went out before the victim was killed";

  EXPECT_EQ(ResultOf(other.Ask(Call(++oid, "a", "ReadData", {500, 16}))),
            json({{"hr", 0}, {"retval", "mine!"}}));
  ScriptProcess next;
  int nid = 0;
  OpenVerified(next, &nid);
  EXPECT_EQ(ResultOf(next.Ask(Call(++nid, "a", "ReadData", {500, 16}))),
            json({{"hr", 0}, {"retval", "mine!"}}));
}

// The token library's result of an exchange that lost its token.
const json kCommunication = {{"code", "0xF0000003"}, {"text", "通讯错误，例如数据传输超时"}};

// A token pulled while the call's answer is on its way: the call fails with
// its documented result instead of hanging, and the same process finds and
// opens the token again once it is back.
TEST_F(Faults, TokenPulledMidCallFailsAndTheProcessRecoversAfterReplug) {
  struct Row {
    const char *method;
    json args;
    uint32_t reports_sent;  // of the answer, before the token goes
    json failed;            // the documented answer of a lost token
  } rows[] = {
      {"ReadData", {0, 200}, 1, {{"hr", 1}, {"retval", nullptr}, {"library", kCommunication}}},
      {"Write", {600, 4, "abc"}, 0, {{"hr", 1}, {"retval", -6}, {"library", kCommunication}}},
  };
  ScriptProcess host;
  int id = 0;
  OpenVerified(host, &id);
  for (const Row &row : rows) {
    SCOPED_TRACE(row.method);
    server_->InjectFault("t1", {kr460sim::FaultKind::kUnplugMidExchange, row.reports_sent, 1});
    const json r = host.Ask(Call(++id, "a", row.method, row.args));
    ASSERT_FALSE(r.is_null()) << "the host hung or died";
    EXPECT_EQ(ResultOf(r), row.failed);
    for (int i = 0; i < 400 && server_->IsPlugged("t1"); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_FALSE(server_->IsPlugged("t1"));
    EXPECT_EQ(ResultOf(host.Ask(Call(++id, "a", "Enum")))["retval"], 0);

    server_->Plug("t1");
    EXPECT_EQ(ResultOf(host.Ask(Call(++id, "a", "Enum")))["retval"], 1);
    EXPECT_EQ(ResultOf(host.Ask(Call(++id, "a", "Open")))["retval"], 0);
    EXPECT_EQ(ResultOf(host.Ask(Call(++id, "a", "VerifyPIN", {0, kUserPin})))["retval"], 0);
    EXPECT_EQ(ResultOf(host.Ask(Call(++id, "a", "VerifyPIN", {1, kDevPin})))["retval"], 0);
    EXPECT_EQ(ResultOf(host.Ask(Call(++id, "a", "Write", {700, 3, "ok"})))["retval"], 0);
    EXPECT_EQ(ResultOf(host.Ask(Call(++id, "a", "ReadData", {700, 8})))["retval"], "ok");
  }
}

// The data file as the store holds it.
std::vector<uint8_t> DataFile(const World &w) {
  kr460sim::TokenState s = kr460sim::LoadToken(w.store(), "t1");
  for (uint16_t id : {uint16_t{0x20AA}, uint16_t{0xAA20}})
    if (s.root)
      if (kr460sim::Node *n = s.root->Child(id)) return n->data;
  return {};
}

struct Library {
  KRContext token{};
  bool Open() {
    uint32_t count = 1;
    if (KREnumTokens(&token, &count) != KR_OK || count != 1) return false;
    return KROpenToken(&token) == KR_OK && KRSelectPath(&token, "\\") == KR_OK &&
           KRVerifyPin(&token, reinterpret_cast<const uint8_t *>(kDevPin), 24, KR_PIN_DEVELOPER) ==
               KR_OK;
  }
  ~Library() { KRCloseToken(&token); }
};

// Write k of round r puts (r, k) into slot k. The simulator is killed at a
// random moment of the burst; every write it answered must be in the state
// the restarted simulator loads.
TEST(SimulatorKilled, EveryAnsweredWriteSurvivesTwentyKills) {
  World world;
  world.AddIssuedToken("t1");
  std::mt19937 rng(460);
  int survived = 0, fewest = 1000, most = 0;
  for (int round = 1; round <= 20; ++round) {
    SCOPED_TRACE(round);
    world.StartSimProcess();
    const std::vector<uint8_t> before = DataFile(world);
    ASSERT_GE(before.size(), 4000u);

    Library lib;
    ASSERT_TRUE(lib.Open());
    std::thread killer([&, delay = std::uniform_int_distribution<int>(20, 300)(rng)] {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      world.KillSimProcess();
    });
    int answered = 0;
    for (; answered < 1000; ++answered) {
      const uint8_t v[4] = {static_cast<uint8_t>(round), static_cast<uint8_t>(answered >> 8),
                            static_cast<uint8_t>(answered), 0x5A};
      if (KRWriteFile(&lib.token, "20AA", 4u * static_cast<uint32_t>(answered), v, 4) != KR_OK)
        break;
    }
    killer.join();
    EXPECT_LT(answered, 1000) << "the kill came after the burst";
    fewest = std::min(fewest, answered);
    most = std::max(most, answered);

    std::vector<uint8_t> after;
    ASSERT_NO_THROW(after = DataFile(world)) << "the state file does not load";
    ASSERT_EQ(after.size(), before.size());
    for (int k = 0; k < answered; ++k) {
      const uint8_t want[4] = {static_cast<uint8_t>(round), static_cast<uint8_t>(k >> 8),
                               static_cast<uint8_t>(k), 0x5A};
      ASSERT_EQ(std::memcmp(after.data() + 4 * k, want, 4), 0) << "answered write " << k << " lost";
    }
    // Beyond the write in flight nothing changed.
    EXPECT_TRUE(std::equal(after.begin() + 4 * (answered + 1), after.begin() + 4000,
                           before.begin() + 4 * (answered + 1)));
    ++survived;
  }
  std::printf(
      "simulator killed %d times mid-burst (after %d to %d answered writes), every answered "
      "write kept\n",
      survived, fewest, most);
}

}  // namespace
}  // namespace kr460::reliability

namespace kr460::reliability {
namespace {

// The same for issuing: the token goes while InitKR460 loads its files.
TEST(TokenPulled, MidIssuingFailsWithTheLoadCodeAndTheTokenOpensAgain) {
  World world;
  kr460sim::TokenSpec token;
  token.name = "t1";
  token.user_pin.assign(kUserPin, kUserPin + 8);
  token.dev_pin.assign(kDevPin, kDevPin + 24);
  world.CreateToken(token);
  // The issuing control loads the files that lie beside its module.
  const std::filesystem::path module = world.files() / "libkr460issuer.so.1";
  std::filesystem::copy_file(std::string(KR460_BINARY_DIR) + "/issuer/libkr460issuer.so.1", module);
  ASSERT_EQ(std::system((Kr460Path() + " register " + module.string() + " >/dev/null").c_str()), 0);
  kr460sim::Server &server = world.Serve();

  ScriptProcess host;
  ASSERT_TRUE(host.Ask(Create(1, "KeyIssuer.KR460", "k")).contains("result"));
  host.Send(Call(2, "k", "InitKR460", {kDevPin}) + "\n");
  for (int i = 0; i < 2000 && server.Requests("t1").size() < 12; ++i)
    std::this_thread::sleep_for(2ms);
  server.InjectFault("t1", {kr460sim::FaultKind::kUnplugMidExchange, 0, 1});
  const json r = host.Read();
  ASSERT_FALSE(r.is_null()) << "the host hung or died";
  // The load's own result: the write onto the token failed.
  EXPECT_EQ(ResultOf(r), json({{"hr", 1},
                               {"retval", -6},
                               {"library", {{"code", "0xFFFFFFFA"}, {"text", "未知的错误"}}}}));

  for (int i = 0; i < 400 && server.IsPlugged("t1"); ++i) std::this_thread::sleep_for(5ms);
  server.Plug("t1");
  ASSERT_TRUE(host.Ask(Create(3, "KR460App.KR460", "a")).contains("result"));
  EXPECT_EQ(ResultOf(host.Ask(Call(4, "a", "Enum")))["retval"], 1);
  EXPECT_EQ(ResultOf(host.Ask(Call(5, "a", "Open")))["retval"], 0);
}

}  // namespace
}  // namespace kr460::reliability

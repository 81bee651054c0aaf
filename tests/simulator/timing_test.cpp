// Time as the server spends it: every token on its own thread, so one
// token's slow command never holds up another; the usb-fs pace (one report
// per 1 ms frame each way, the token's own time for key generation and file
// writes, followed frame by frame in report_queue_test); and the per-token
// exchange log that shows both.
#include <poll.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "simulator/pace.h"
#include "tests/simulator/sim_fixture.h"

namespace simtest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Key generation into files 0x1003/0x1004; size code 1 (512 bits) or 4 (2048).
Bytes KeyGen(std::uint8_t size_code) {
  return Msg(0x46, 0, 0, {0x03, 0x10, 0x04, 0x10, size_code, 0x04, 0, 1, 0, 1});
}

// An update of count bytes at offset of the current directory's file 0x20AA.
Bytes Update(std::size_t offset, std::size_t count) {
  Bytes d(4 + count, 0x5A);
  d[0] = static_cast<std::uint8_t>(offset), d[1] = static_cast<std::uint8_t>(offset >> 8);
  d[2] = static_cast<std::uint8_t>(count), d[3] = static_cast<std::uint8_t>(count >> 8);
  return Msg(0xD6, 0xAA, 0x20, d);
}

bool AnswerWaiting(Client& c) {
  pollfd p{c.fd(), POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

class TwoTokens : public SimTest {
 protected:
  void SetUp() override {
    kr460sim::CreateToken(store(), MakeToken("other"));
    SimTest::SetUp();
    other = Connect("other");
    // A data file to write into, on both tokens.
    for (Client* c : {client.get(), other.get()}) {
      ASSERT_EQ(VerifyDev(*c), 0x9000);
      ASSERT_EQ(c->Cmd(0xE1, 0, 0, {0xAA, 0x20, 0x00, 0x04, 1}).sw, 0x9000);  // 1024 bytes
    }
  }
  std::unique_ptr<Client> other;
};

TEST_F(TwoTokens, OneTokensKeyGenerationDoesNotHoldUpAnotherToken) {
  // A 2048-bit key generation (a tenth of a second or more of the
  // simulator's own work) is under way on "tok"...
  client->Send(KeyGen(4));
  std::this_thread::sleep_for(20ms);  // (well inside it: the request has been taken)
  // ...while "other" answers, and goes on answering, before it ends: after
  // its answers, the key generation's is not there yet.
  int answered_first = 0;
  for (;;) {
    ASSERT_EQ(other->Cmd(0xCA, 0, 0, {}).sw, 0x9000);
    if (AnswerWaiting(*client)) break;
    ++answered_first;
  }
  Answer keys = client->Collect();
  EXPECT_EQ(keys.sw, 0x9000);
  EXPECT_GE(answered_first, 1) << "the other token's answer waited for the key generation";
}

TEST(TokenWorkTime, KeyGenerationBySizeAndFileWritesByPage) {
  using kr460sim::TokenWorkTime;
  using std::chrono::microseconds;
  auto work = [](const Bytes& msg, std::uint16_t sw = 0x9000) {
    return TokenWorkTime(msg[1], std::span<const std::uint8_t>(msg).subspan(6), sw);
  };
  const auto setup = kr460sim::kFileWriteSetupTime, page = kr460sim::kFileWritePageTime;
  struct Case {
    const char* what;
    Bytes msg;
    microseconds want;
  };
  const Case cases[] = {
      {"512-bit key", KeyGen(1), kr460sim::kKeyGenTime512},
      {"1024-bit key", KeyGen(2), kr460sim::kKeyGenTime1024},
      {"2048-bit key", KeyGen(4), kr460sim::kKeyGenTime2048},
      {"one byte", Update(0, 1), setup + page},
      {"one page", Update(64, 64), setup + page},
      {"eight bytes across a page boundary", Update(60, 8), setup + 2 * page},
      {"1020 bytes from offset 0", Update(0, 1020), setup + 16 * page},
      {"nothing written", Update(10, 0), microseconds{0}},
      {"a select", Msg(0xA4, 0x00, 0x3F, {}), microseconds{0}},
  };
  for (const auto& c : cases) EXPECT_EQ(work(c.msg), c.want) << c.what;
  EXPECT_EQ(work(KeyGen(4), 0x6D80), microseconds{0}) << "a refused command does no work";
  EXPECT_EQ(work(Update(0, 1020), 0x6A82), microseconds{0});
}

class PacedTokens : public TwoTokens {
 protected:
  PacedTokens() {
    options.pace = kr460sim::Pace::kUsbFs;
    options.exchange_log = dir.path() / "exchanges.log";
  }
};

// The pace frame by frame is followed on a fake clock (report_queue_test);
// here, that a served token over its socket applies it.
TEST_F(PacedTokens, ThePaceIsAppliedOverTheSocket) {
  const auto frame = kr460sim::kUsbFsFrame;
  const auto work = kr460sim::kFileWriteSetupTime + 16 * kr460sim::kFileWritePageTime;
  server->ClearRequests("tok");
  const auto t0 = Clock::now();
  ASSERT_EQ(client->Exchange(Update(0, 1020)).sw, 0x9000);
  const auto elapsed = Clock::now() - t0;
  auto log = server->Exchanges("tok");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].ins, 0xD6);
  EXPECT_EQ(log[0].reports_in, 18u);
  EXPECT_EQ(log[0].reports_out, 1u);
  // The floor: a frame between the 18 request reports, a frame to turn
  // round, the token's own work. (Lower bounds only: a slow machine only
  // adds.)
  const auto floor = frame * 18 + work;
  EXPECT_GE(log[0].end - log[0].begin, floor);
  EXPECT_GE(elapsed, floor);
  EXPECT_GE(log[0].begin, t0);
}

TEST_F(PacedTokens, TwoTokensExchangesOverlapInTimeAndTheLogShowsIt) {
  server->ClearRequests("tok");
  server->ClearRequests("other");
  std::atomic<int> failures{0};
  auto writes = [&](Client* c) {
    for (int i = 0; i < 4; ++i)
      if (c->Exchange(Update(0, 1020)).sw != 0x9000) ++failures;
  };
  std::thread a(writes, client.get()), b(writes, other.get());
  a.join();
  b.join();
  ASSERT_EQ(failures.load(), 0);
  auto ta = server->Exchanges("tok"), tb = server->Exchanges("other");
  ASSERT_EQ(ta.size(), 4u);
  ASSERT_EQ(tb.size(), 4u);
  bool overlap = false;
  for (const auto& x : ta)
    for (const auto& y : tb) overlap = overlap || (x.begin < y.end && y.begin < x.end);
  EXPECT_TRUE(overlap);

  // The log file holds the same exchanges, one line each, private.
  server->Stop();
  struct stat st {};
  ASSERT_EQ(::stat(options.exchange_log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  std::ifstream in(options.exchange_log);
  std::string line;
  int lines_tok = 0, lines_other = 0;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    double begin = 0, end = 0;
    std::string name, ins, rin, rout, rest;
    ASSERT_TRUE(ls >> begin >> end >> name >> ins >> rin >> rout) << line;
    EXPECT_FALSE(ls >> rest) << line;
    EXPECT_LE(begin, end) << line;
    EXPECT_EQ(ins.substr(0, 4), "ins=") << line;
    EXPECT_EQ(rin.substr(0, 3), "in=") << line;
    EXPECT_EQ(rout.substr(0, 4), "out=") << line;
    if (ins == "ins=D6" && rin == "in=18" && rout == "out=1")
      ++(name == "tok" ? lines_tok : lines_other);
  }
  EXPECT_EQ(lines_tok, 4);
  EXPECT_EQ(lines_other, 4);
  // Seconds of CLOCK_MONOTONIC: the same clock as steady_clock here.
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const double ta_end = std::chrono::duration<double>(ta.back().end.time_since_epoch()).count();
  EXPECT_LE(ta_end, static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec));
  EXPECT_GT(ta_end, static_cast<double>(now.tv_sec) - 60.0);
}

}  // namespace
}  // namespace simtest

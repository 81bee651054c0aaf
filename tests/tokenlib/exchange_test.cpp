// KRExchange against the fake token: report layout, chunking, the clear
// session-key exchange, reassembly, status words and malformed reports.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "tests/tokenlib/fixture.h"
#include "tokenlib/exchange.h"
#include "tokenlib/status_words.h"

namespace kr460::testing {
namespace {

const uint8_t kKey[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
constexpr uint32_t kTimeLimitMs = 1234;

class ExchangeTest : public TokenTest {
 protected:
  void SetUp() override {
    TokenTest::SetUp();
    dev_ = &AddFakeDevice();
    std::memcpy(dev_->key_in_use.data(), kKey, 8);
    std::memcpy(dev_->session_key.data(), kKey, 8);
    handle_.backend = &FakeBackend();
    handle_.impl = dev_;
  }

  // A command block followed by guard bytes that no exchange may touch.
  struct Guarded {
    KRCommandBlock block;
    uint8_t guard[2048];
  };

  uint32_t Exchange(const Bytes &message, Guarded *g) {
    std::memset(g, 0, sizeof *g);
    std::memset(g->guard, 0xC5, sizeof g->guard);
    std::memcpy(g->block.message, message.data(), message.size());
    g->block.send_length = static_cast<uint16_t>(message.size());
    return KRExchange(&handle_, &g->block, kKey, kTimeLimitMs);
  }

  static bool GuardIntact(const Guarded &g) {
    for (uint8_t b : g.guard)
      if (b != 0xC5) return false;
    return true;
  }

  FakeDevice *dev_ = nullptr;
  platform::DeviceHandle handle_{};
};

Bytes Message(std::size_t n) {
  Bytes m = Seq(n, 0x10);
  m[0] = 0x00;
  m[1] = 0xCF;  // any instruction but 0x47
  return m;
}

TEST_F(ExchangeTest, EveryReportWriteAndReadGetsTheTimeLimitPassedIn) {
  Guarded g;
  ASSERT_EQ(KRExchange(&handle_, &g.block, kKey, 0), KR_ERR_PARAMETER);  // nothing moved
  ASSERT_EQ(Exchange(Message(59), &g), KR_OK);  // two reports out, one back
  EXPECT_EQ(dev_->time_limits, (std::vector<uint32_t>{kTimeLimitMs, kTimeLimitMs, kTimeLimitMs}));
}

TEST_F(ExchangeTest, CutsMessagesIntoReportsOfAtMost58Bytes) {
  for (std::size_t n : {6u, 58u, 59u, 1030u}) {
    SCOPED_TRACE(n);
    dev_->commands.clear();
    const Bytes m = Message(n);
    Guarded g;
    ASSERT_EQ(Exchange(m, &g), KR_OK);
    ASSERT_EQ(dev_->commands.size(), 1u);
    const Command &c = dev_->commands[0];
    EXPECT_EQ(c.message, m);
    EXPECT_FALSE(c.clear);
    ASSERT_EQ(c.plain.size(), (n + 57) / 58);
    for (std::size_t i = 0; i < c.plain.size(); ++i) {
      const Report &r = c.plain[i];
      const std::size_t offset = 58 * i;
      const std::size_t chunk = std::min<std::size_t>(58, n - offset);
      const uint8_t head[7] = {0x00,
                               static_cast<uint8_t>(n >> 8),
                               static_cast<uint8_t>(n),
                               static_cast<uint8_t>(offset >> 8),
                               static_cast<uint8_t>(offset),
                               0x00,
                               static_cast<uint8_t>(chunk)};
      EXPECT_EQ(0, std::memcmp(r.data(), head, 7)) << "report " << i;
      EXPECT_EQ(0, std::memcmp(r.data() + 7, m.data() + offset, chunk)) << "report " << i;
      // One buffer serves every report: past a short last chunk it still
      // holds the previous chunk's bytes (zeros in a first report).
      for (std::size_t j = 7 + chunk; j < 65; ++j) {
        const uint8_t stale = i == 0 ? 0 : m[offset - 58 + (j - 7)];
        ASSERT_EQ(r[j], stale) << "report " << i << " byte " << j;
      }
      EXPECT_EQ(c.wire[i][0], 0);
      EXPECT_NE(0, std::memcmp(c.wire[i].data() + 1, r.data() + 1, 64)) << "sent in clear";
    }
  }
}

TEST_F(ExchangeTest, SixByteCommandIsOneReport) {
  Guarded g;
  ASSERT_EQ(Exchange({0x00, 0xCA, 0x00, 0x00, 0x00, 0x00}, &g), KR_OK);
  const Report &r = dev_->commands.at(0).plain.at(0);
  const uint8_t expected[13] = {0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x06,
                                0x00, 0xCA, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(0, std::memcmp(r.data(), expected, sizeof expected));
}

TEST_F(ExchangeTest, OnlyInstruction47TravelsInClear) {
  Guarded g;
  dev_->script.push_back(Ok(Seq(64)));
  ASSERT_EQ(Exchange({0x00, 0x47, 0x47, 0x4B, 0x00, 0x00}, &g), KR_OK);
  const Command &clear = dev_->commands.at(0);
  EXPECT_TRUE(clear.clear);
  EXPECT_EQ(clear.wire.at(0), clear.plain.at(0));
  // The answer came back in clear too.
  EXPECT_EQ(g.block.response_length, 64);
  EXPECT_EQ(Bytes(g.block.message + 6, g.block.message + 70), Seq(64));

  // 0x47 anywhere else does not make a command clear.
  ASSERT_EQ(Exchange({0x00, 0x20, 0x47, 0x47, 0x47, 0x00}, &g), KR_OK);
  const Command &other = dev_->commands.at(1);
  EXPECT_FALSE(other.clear);
  EXPECT_NE(other.wire.at(0), other.plain.at(0));
  EXPECT_EQ(other.message, (Bytes{0x00, 0x20, 0x47, 0x47, 0x47, 0x00}));
}

TEST_F(ExchangeTest, ReassemblesResponsesFromByteSix) {
  struct Case {
    std::size_t data;
    uint8_t sw1, sw2;
    uint32_t result;
  } cases[] = {
      // 57 bytes and the status word: the last report carries SW2 alone.
      {0, 0x90, 0x00, KR_OK},
      {38, 0x90, 0x00, KR_OK},
      {57, 0x90, 0x00, KR_OK},
      {1022, 0x90, 0x00, KR_OK},
      {4, 0x6A, 0x82, KR_ERR_FILE_NOT_FOUND},
      {57, 0x6A, 0x82, KR_ERR_FILE_NOT_FOUND},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.data);
    const Bytes data = Seq(c.data, 0x80);
    dev_->script.push_back(Status(c.sw1, c.sw2, data));
    Guarded g;
    ASSERT_EQ(Exchange(Message(6), &g), c.result);
    EXPECT_EQ(g.block.response_length, c.data);
    EXPECT_EQ(Bytes(g.block.message + 6, g.block.message + 6 + c.data), data);
    EXPECT_EQ(g.block.message[6 + c.data], c.sw1);
    EXPECT_EQ(Bytes(g.block.message, g.block.message + 6), Message(6));  // header kept
    EXPECT_TRUE(GuardIntact(g));
  }
}

TEST_F(ExchangeTest, StatusWordsBecomeResultCodes) {
  struct Case {
    uint8_t sw1, sw2;
    uint32_t result;
  } cases[] = {
      {0x90, 0x00, 0x00000000}, {0x6D, 0x8B, 0xF0000C00}, {0x63, 0x00, 0xF0000C00},
      {0x63, 0xC2, 0xF0000CC2}, {0x69, 0x83, 0xF0000018}, {0x65, 0xE7, 0xF0000015},
      {0x6E, 0x00, 0x00006E00}, {0x90, 0x01, 0x00009001},
  };
  for (const Case &c : cases) {
    dev_->script.push_back(Status(c.sw1, c.sw2));
    Guarded g;
    EXPECT_EQ(Exchange(Message(6), &g), c.result) << std::hex << int{c.sw1} << " " << int{c.sw2};
  }
}

// Every one of the 65536 status words against the table as the token's
// documentation lists it.
TEST(StatusWords, EveryPairMapsAsListed) {
  std::map<uint16_t, uint32_t> rows = {
      {0x9000, 0x00000000}, {0x6D80, 0xF0000006}, {0x6D81, 0xF0000007}, {0x6D82, 0xF0000012},
      {0x6D83, 0xF0000002}, {0x6D84, 0xF000000F}, {0x6D85, 0xF0000017}, {0x6D86, 0xF0000008},
      {0x6D87, 0xF0000002}, {0x6D88, 0xF0000009}, {0x6D89, 0xF000000A}, {0x6D8A, 0xF000000B},
      {0x6D8B, 0xF0000C00}, {0x6D8C, 0xF000000F}, {0x6A80, 0xF0000002}, {0x6A81, 0xF000000F},
      {0x6A82, 0xF0000010}, {0x6A83, 0xF0000010}, {0x6A84, 0xF000000D}, {0x6A85, 0xF0000008},
      {0x6A86, 0xF0000002}, {0x6A87, 0xF0000002}, {0x6A88, 0xF0000002}, {0x6A89, 0xF000000E},
      {0x6581, 0xF0000013}, {0x6582, 0xF0000014}, {0x6700, 0xF0000016}, {0x6981, 0xF0000017},
      {0x6983, 0xF0000018},
  };
  for (uint16_t sw2 = 0xE0; sw2 <= 0xEF; ++sw2)
    rows[static_cast<uint16_t>(0x6500 | sw2)] = 0xF0000015;
  ASSERT_EQ(rows.size(), 45u);
  EXPECT_EQ(std::size(tokenlib::kStatusWordTable), 45u);

  for (uint32_t sw = 0; sw <= 0xFFFF; ++sw) {
    const uint8_t sw1 = static_cast<uint8_t>(sw >> 8);
    const uint8_t sw2 = static_cast<uint8_t>(sw);
    uint32_t expected = sw;
    if (sw1 == 0x63)
      expected = 0xF0000C00 | sw2;
    else if (auto it = rows.find(static_cast<uint16_t>(sw)); it != rows.end())
      expected = it->second;
    ASSERT_EQ(tokenlib::MapStatusWord(sw1, sw2), expected) << std::hex << sw;
  }
}

Report Raw(uint32_t total, uint32_t offset, uint32_t chunk) {
  static const Bytes fill(58, 0x90);
  return MakeReport(total, offset, chunk, fill.data());
}

TEST_F(ExchangeTest, MalformedReportsFailWithinTheResponseArea) {
  struct Case {
    const char *what;
    std::vector<Report> reports;
  };
  std::vector<Report> overlapping(18, Raw(1024, 0, 58));  // 1044 bytes into 1024
  std::vector<Case> cases = {
      {"chunk length above 58", {Raw(59, 0, 59)}},
      {"chunk length 255", {Raw(255, 0, 255)}},
      {"chunk length 0", {Raw(2, 0, 0)}},
      {"chunk running past the area", {Raw(1024, 1000, 58)}},
      {"offset 1024", {Raw(2, 0x0400, 2)}},
      {"offset 0xFFFF", {Raw(2, 0xFFFF, 2)}},
      {"only chunk of one byte", {Raw(1, 0, 1)}},
      {"last chunk of one byte after a gap", {Raw(60, 0, 58), Raw(60, 59, 1)}},
      {"last chunk of one byte before its predecessor", {Raw(59, 1, 58), Raw(59, 0, 1)}},
      {"total above the area", {Raw(1025, 0, 58), Raw(2, 0, 2)}},
      {"more bytes than the area holds", overlapping},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Reply reply;
    reply.reports = c.reports;
    dev_->script.push_back(reply);
    Guarded g;
    EXPECT_EQ(Exchange(Message(6), &g), KR_ERR_COMMUNICATION);
    EXPECT_TRUE(GuardIntact(g));
  }
}

TEST_F(ExchangeTest, TransportFailures) {
  Guarded g;
  dev_->flush_fails = true;
  EXPECT_EQ(Exchange(Message(6), &g), KR_ERR_FLUSH_FAILED);
  EXPECT_TRUE(dev_->commands.empty());
  dev_->flush_fails = false;

  dev_->write_fails = true;
  EXPECT_EQ(Exchange(Message(6), &g), KR_ERR_COMMUNICATION);
  dev_->write_fails = false;

  Reply silent;
  silent.silent = true;
  dev_->script.push_back(silent);
  EXPECT_EQ(Exchange(Message(6), &g), KR_ERR_COMMUNICATION);

  // A response cut short: the token stops after its first report.
  Reply cut;
  cut.reports = {Raw(100, 0, 58)};
  dev_->script.push_back(cut);
  EXPECT_EQ(Exchange(Message(6), &g), KR_ERR_COMMUNICATION);

  // Stale reports of a failed exchange are flushed before the next one.
  Reply extra;
  extra.reports = {ResponseReports({0x6A, 0x82})[0], ResponseReports({0x6A, 0x84})[0]};
  dev_->script.push_back(extra);
  EXPECT_EQ(Exchange(Message(6), &g), KR_ERR_FILE_NOT_FOUND);
  EXPECT_EQ(Exchange(Message(6), &g), KR_OK);
}

TEST_F(ExchangeTest, SendLengthOutsideTheBlockSendsNothing) {
  for (uint16_t length : {uint16_t{0}, uint16_t{5}, uint16_t{1031}, uint16_t{0xFFFF}}) {
    KRCommandBlock block{};
    block.send_length = length;
    EXPECT_EQ(KRExchange(&handle_, &block, kKey, kTimeLimitMs), KR_ERR_PARAMETER);
  }
  EXPECT_TRUE(dev_->commands.empty());
  EXPECT_TRUE(dev_->partial.plain.empty());
}

}  // namespace
}  // namespace kr460::testing

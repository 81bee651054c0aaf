// The report queue on a fake clock: the usb-fs pace frame by frame (one
// report per frame each way, the first answer report a frame after the
// request's last plus the token's own work), the unpaced queue, delays,
// unplugs and the exchange records the answers carry.
#include <gtest/gtest.h>

#include <vector>

#include "simulator/pace.h"
#include "simulator/report_queue.h"

namespace {

using kr460sim::EngineOutput;
using kr460sim::ExchangeRecord;
using kr460sim::kUsbFsFrame;
using kr460sim::ReportQueue;
using kr460sim::SimClock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr auto kFrame = kUsbFsFrame;

EngineOutput Answer(std::size_t reports, microseconds work = {}) {
  EngineOutput o;
  o.complete = true;
  o.ins = 0xD6;
  o.work = work;
  for (std::size_t i = 0; i < reports; ++i) {
    o.reports.emplace_back();
    o.reports.back()[1] = static_cast<std::uint8_t>(i);
  }
  return o;
}

struct Departure {
  SimClock::time_point at;
  kr460sim::QueuedReport entry;
};

class FakeClockQueue : public ::testing::Test {
 protected:
  ReportQueue Make(bool paced) {
    return ReportQueue(paced, [this] { return now; });
  }

  // Takes in request reports as fast as the queue lets it (waiting out
  // each frame on the fake clock) and queues the answer; returns the
  // record of the exchange as the worker would make it.
  void Request(ReportQueue& q, std::size_t in, EngineOutput o) {
    std::optional<SimClock::time_point> begin;
    for (std::size_t i = 0; i < in; ++i) {
      if (!q.MayRead(now)) now = q.next_read();
      ASSERT_TRUE(q.MayRead(now));
      if (!begin) begin = now;
      q.TookReport(now);
    }
    ExchangeRecord rec{o.ins, in, 0, *begin, {}};
    finished = q.Add(o, 7, now, rec);
  }

  // Everything the queue sends, each at the earliest time it lets it.
  std::vector<Departure> Drain(ReportQueue& q) {
    std::vector<Departure> out;
    for (;;) {
      std::optional<SimClock::time_point> next;
      while (auto p = q.TakeDue(now, &next)) out.push_back({now, *p});
      if (!next) return out;
      EXPECT_GT(*next, now);
      now = *next;
    }
  }

  SimClock::time_point now{std::chrono::seconds(100)};
  std::optional<ExchangeRecord> finished;
};

TEST_F(FakeClockQueue, PacedReportsGoOnePerFrameEachWayPlusTheTokensOwnTime) {
  struct Case {
    const char* what;
    std::size_t in, out;
    microseconds work;
  };
  const Case cases[] = {
      {"device information", 1, 1, {}},
      {"a write of 1020 bytes", 18, 1,
       kr460sim::kFileWriteSetupTime + 16 * kr460sim::kFileWritePageTime},
      {"a 512-bit key generation", 1, 5, kr460sim::kKeyGenTime512},
      {"a long answer", 2, 9, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ReportQueue q = Make(true);
    const auto t0 = now;
    Request(q, c.in, Answer(c.out, c.work));
    EXPECT_FALSE(finished);
    const auto last_read = now;
    EXPECT_EQ(last_read - t0, kFrame * static_cast<long>(c.in - 1));
    auto sent = Drain(q);
    ASSERT_EQ(sent.size(), c.out);
    EXPECT_EQ(sent[0].at, last_read + kFrame + c.work) << "turn-round frame plus the work";
    for (std::size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(sent[i].entry.report[1], i) << "in order";
      EXPECT_EQ(sent[i].entry.origin, 7);
      if (i > 0) {
        EXPECT_EQ(sent[i].at - sent[i - 1].at, kFrame);
      }
      EXPECT_EQ(sent[i].entry.record.has_value(), i + 1 == sent.size()) << "record on the last";
    }
    const ExchangeRecord& rec = *sent.back().entry.record;
    EXPECT_EQ(rec.begin, t0);
    EXPECT_EQ(rec.end, sent.back().at);
    EXPECT_EQ(rec.reports_in, c.in);
    EXPECT_EQ(rec.reports_out, c.out);
    EXPECT_EQ(rec.end - rec.begin, kFrame * static_cast<long>(c.in - 1 + 1 + c.out - 1) + c.work);
  }
}

TEST_F(FakeClockQueue, PacedAnswersQueueBehindEachOtherAndReadsWaitAFrame) {
  ReportQueue q = Make(true);
  q.TookReport(now);
  EXPECT_FALSE(q.MayRead(now));
  EXPECT_FALSE(q.MayRead(now + kFrame - microseconds(1)));
  EXPECT_TRUE(q.MayRead(now + kFrame));
  // Two answers queued in the same instant: the second's reports leave a
  // frame after the first's, never at once, never before.
  q.Add(Answer(2, milliseconds(5)), 1, now, std::nullopt);
  q.Add(Answer(2), 2, now, std::nullopt);
  const auto t0 = now;
  auto sent = Drain(q);
  ASSERT_EQ(sent.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(sent[i].at, t0 + kFrame + milliseconds(5) + kFrame * static_cast<long>(i));
    EXPECT_EQ(sent[i].entry.origin, i < 2 ? 1 : 2);
  }
}

TEST_F(FakeClockQueue, UnpacedAnswersLeaveAtOnceOrAfterTheirDelay) {
  ReportQueue q = Make(false);
  q.TookReport(now);
  EXPECT_TRUE(q.MayRead(now)) << "unpaced, reads never wait";
  const auto t0 = now;
  q.Add(Answer(3, kr460sim::kKeyGenTime2048), 1, now, std::nullopt);
  auto sent = Drain(q);
  ASSERT_EQ(sent.size(), 3u);
  for (const auto& d : sent) EXPECT_EQ(d.at, t0) << "no token work, no frames";

  EngineOutput late = Answer(2);
  late.delay_ms = 40;
  q.Add(late, 1, now, ExchangeRecord{0xD6, 1, 0, now, {}});
  q.Add(Answer(1), 1, now, std::nullopt);  // queued after: waits behind the delayed one
  sent = Drain(q);
  ASSERT_EQ(sent.size(), 3u);
  for (const auto& d : sent) EXPECT_EQ(d.at, t0 + milliseconds(40));
  ASSERT_TRUE(sent[1].entry.record);
  EXPECT_EQ(sent[1].entry.record->end, t0 + milliseconds(40));
}

TEST_F(FakeClockQueue, UnplugCutsTheAnswerAndAnEmptyAnswerFinishesAtOnce) {
  struct Case {
    bool paced;
    std::size_t after;
  };
  for (const Case c : {Case{false, 0}, Case{false, 2}, Case{true, 0}, Case{true, 3}}) {
    SCOPED_TRACE(testing::Message() << "paced " << c.paced << ", after " << c.after);
    ReportQueue q = Make(c.paced);
    EngineOutput o = Answer(5);
    o.unplug = true;
    o.unplug_after = c.after;
    const auto t0 = now;
    Request(q, 1, o);
    EXPECT_EQ(finished.has_value(), c.after == 0);
    if (finished) {
      EXPECT_EQ(finished->reports_out, 0u);
      EXPECT_EQ(finished->end, t0);
    }
    auto sent = Drain(q);
    ASSERT_EQ(sent.size(), c.after + 1);
    EXPECT_TRUE(sent.back().entry.unplug);
    for (std::size_t i = 0; i < c.after; ++i) EXPECT_FALSE(sent[i].entry.unplug);
    if (c.after > 0) {
      ASSERT_TRUE(sent[c.after - 1].entry.record);
      EXPECT_EQ(sent[c.after - 1].entry.record->reports_out, c.after);
    }
    // Cleared (an unplug), nothing is left to send.
    q.Add(Answer(2), 1, now, std::nullopt);
    q.Clear();
    EXPECT_TRUE(q.empty());
  }
}

}  // namespace

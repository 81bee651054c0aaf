// The answer reports a worker has yet to send, each with the time it is
// due, and the usb-fs pace (pace.h) that sets those times: one report per
// frame each way, the first answer report a frame after the request's last
// plus the token's own work. The clock is injected, so the pace can be
// followed frame by frame without waiting for it.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>

#include "simulator/engine.h"
#include "simulator/pace.h"
#include "simulator/sim_harness.h"

namespace kr460sim {

using SimClock = std::chrono::steady_clock;

// One entry of the queue, as it leaves.
struct QueuedReport {
  SimClock::time_point due;
  Report report{};
  bool unplug = false;                   // instead of a report: unplug the token here
  int origin = -1;                       // the connection whose request it answers
  std::optional<ExchangeRecord> record;  // on the last report of an answer
};

class ReportQueue {
 public:
  using Now = std::function<SimClock::time_point()>;

  explicit ReportQueue(bool paced, Now now = &SimClock::now)
      : paced_(paced), now_(std::move(now)) {}

  SimClock::time_point now() const { return now_(); }
  bool paced() const { return paced_; }

  // Paced, at most one output report is taken per frame: MayRead says
  // whether one may be taken at `now`, TookReport starts the next frame.
  bool MayRead(SimClock::time_point now) const { return !paced_ || now >= next_read_; }
  SimClock::time_point next_read() const { return next_read_; }
  void TookReport(SimClock::time_point now) {
    if (paced_) next_read_ = now + kUsbFsFrame;
  }

  // Queues the answer to a request whose last report was taken at read_at
  // (and, when the engine asks for it, an unplug after unplug_after
  // reports). A finished request's record rides on its last queued report;
  // when none was queued it is finished now and given back.
  std::optional<ExchangeRecord> Add(const EngineOutput& o, int origin, SimClock::time_point read_at,
                                    std::optional<ExchangeRecord> record);

  // The first entry when it is due at `now`, taken off the queue (its
  // record ends at `now`); otherwise nothing, and *next is when the first
  // is due (nothing when the queue is empty).
  std::optional<QueuedReport> TakeDue(SimClock::time_point now,
                                      std::optional<SimClock::time_point>* next);

  void Clear() { out_.clear(); }
  bool empty() const { return out_.empty(); }

 private:
  const bool paced_;
  const Now now_;
  std::deque<QueuedReport> out_;
  SimClock::time_point next_read_{};  // paced: when the next output report may be taken
  SimClock::time_point next_send_{};  // paced: when the next input report may leave
};

}  // namespace kr460sim

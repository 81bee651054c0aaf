/*
 * Queues answer reports with their due times and releases them one by one from the front. Due
 * times never decrease along the queue, so looking at the first entry is enough.
 */
#include "simulator/report_queue.h"

#include <algorithm>

namespace kr460sim {

std::optional<ExchangeRecord> ReportQueue::Add(const EngineOutput& o, int origin,
                                               SimClock::time_point read_at,
                                               std::optional<ExchangeRecord> record) {
  auto due = now_() + std::chrono::milliseconds(o.delay_ms);
  if (paced_ && o.complete) due = std::max(due, read_at + kUsbFsFrame + o.work);
  // An answer without delay queued behind one due in 50 ms waits for it too, which keeps the order
  // of the requests.
  if (!out_.empty() && out_.back().due > due) due = out_.back().due;
  std::size_t queued = 0;
  for (const auto& r : o.reports) {
    // With unplug_after 2 and five reports, two are queued and counted, and the unplug entry
    // follows.
    if (o.unplug && queued == o.unplug_after) break;
    out_.push_back({due, r, false, origin, std::nullopt});
    ++queued;
  }
  std::optional<ExchangeRecord> finished;
  if (record) {
    record->reports_out = queued;
    if (queued > 0) {
      out_.back().record = record;
    } else {
      record->end = now_();
      finished = record;
    }
  }
  if (o.unplug) out_.push_back({due, {}, true, -1, std::nullopt});
  return finished;
}

std::optional<QueuedReport> ReportQueue::TakeDue(SimClock::time_point now,
                                                 std::optional<SimClock::time_point>* next) {
  *next = std::nullopt;
  if (out_.empty()) return std::nullopt;
  QueuedReport& front = out_.front();
  auto ready = front.due;
  // An unplug entry is not a report and skips the frame pace.
  if (paced_ && !front.unplug) ready = std::max(ready, next_send_);
  if (ready > now) {
    *next = ready;
    return std::nullopt;
  }
  QueuedReport p = std::move(front);
  out_.pop_front();
  // Counted from the actual send time, so a late call is not followed by a burst.
  if (!p.unplug && paced_) next_send_ = now + kUsbFsFrame;
  if (p.record) p.record->end = now;
  return p;
}

}  // namespace kr460sim

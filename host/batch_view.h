// How a batch shows itself: on a terminal one live line per token (its
// serial, the file being loaded, the bytes, a bar), redrawn in place;
// elsewhere one plain line per event; at the end a table of the results, or
// the results as one JSON document.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/batch_run.h"

namespace kr460::host {

enum class ViewMode {
  kLive,    // a terminal: the lines are redrawn in place
  kPlain,   // one line per event
  kSilent,  // nothing until the end
};

// kLive when `out` is a terminal (not TERM=dumb) with room for `tokens`
// lines, kPlain otherwise. `width` gets the terminal's width (80 when not
// known).
ViewMode ChooseViewMode(FILE *out, std::size_t tokens, int *width);

class BatchView : public BatchObserver {
 public:
  // `total_bytes`: what the eight loads come to (issue only).
  BatchView(BatchJob job, ViewMode mode, FILE *out, int width,
            const std::vector<std::string> &paths, uint64_t total_bytes);
  ~BatchView() override;
  BatchView(const BatchView &) = delete;
  BatchView &operator=(const BatchView &) = delete;

  // Live: draws the lines and redraws them every 100 ms until Stop, which
  // draws them a last time.
  void Start();
  void Stop();

  void Opened(std::size_t token, const std::string &serial) override;
  void Step(std::size_t token, issuer::TokenStep step, const char *file_id, uint32_t index,
            uint32_t total) override;
  void Loaded(std::size_t token, const char *file_id, uint32_t bytes, uint32_t index,
              uint32_t total) override;
  void Finished(std::size_t token, const TokenOutcome &outcome) override;

 private:
  using Clock = std::chrono::steady_clock;
  struct Row {
    std::string label;  // the serial once known, before it the interface's name
    std::string path;
    std::string doing;  // the current step or file
    uint32_t files = 0;
    uint64_t bytes = 0;
    bool done = false;
    int32_t code = 0;
    std::string problem;
    double seconds = 0;
    Clock::time_point start;
  };

  std::string LiveLine(const Row &row, Clock::time_point now) const;
  void Draw();                                        // with mu_ held
  void Say(const Row &row, const std::string &text);  // a plain line, with mu_ held

  const BatchJob job_;
  const ViewMode mode_;
  FILE *const out_;
  const int width_;
  const uint64_t total_bytes_;
  std::mutex mu_;
  std::condition_variable tick_;
  std::vector<Row> rows_;
  bool drawn_ = false;
  bool stopping_ = false;
  std::thread ticker_;
};

// "t1" for "sim:/run/kr460-sim/t1.sock", "hidraw3" for "/dev/hidraw3".
std::string InterfaceName(const std::string &path);

// 0 in words for the job ("issued", "reset"), any other code as the
// control's codes read.
std::string OutcomeText(BatchJob job, int32_t code);
// A token's result in words: why it could not be opened where that is
// known, else its code's text.
std::string OutcomeText(BatchJob job, const TokenOutcome &outcome);

// The table: one row per token (serial, or the device path when the token
// was not opened; code; time; result in words), then "N of M tokens issued." and
// each message the control showed, once.
std::string ResultTable(BatchJob job, const std::vector<TokenOutcome> &outcomes);

// {"operation": "issue" or "reset", "succeeded": N, "failed": M, "tokens": [{"path",
// "serial" (null when not opened), "code", "result", "seconds", "files",
// "bytes" (issue only), "messages"}]}, with a final newline.
std::string ResultJson(BatchJob job, const std::vector<TokenOutcome> &outcomes);

}  // namespace kr460::host

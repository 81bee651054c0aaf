#include "host/batch_view.h"

#include <algorithm>
#include <cstdarg>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>

#include "host/issuer_codes.h"
#include "host/terminal.h"

namespace kr460::host {
namespace {

constexpr std::size_t kBarWidth = 16;
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

// mingw's C++ library formats the C99 way (%zu), which gnu_printf names.
#ifdef __MINGW32__
std::string Format(const char *fmt, ...) __attribute__((format(gnu_printf, 1, 2)));
#else
std::string Format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
#endif
// Results are cut at 511 bytes, the buffer less its closing NUL. The attribute on the declaration
// has the compiler check the arguments against the format.
std::string Format(const char *fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

std::string Seconds(double s) { return Format("%.2f s", s); }

// With no default case, the compiler can warn when a new step is missing here.
const char *StepText(issuer::TokenStep step) {
  switch (step) {
    case issuer::TokenStep::kOpen:
      return "opening";
    case issuer::TokenStep::kVerify:
      return "dev PIN";
    case issuer::TokenStep::kLoad:
      return "loading";
    case issuer::TokenStep::kErase:
      return "erasing the file system";
    case issuer::TokenStep::kRoot:
      return "creating the root directory";
  }
  return "";
}

// A line cut to the terminal's width less one column, so that no line wraps
// (a wrapped line would throw the count of lines to go back up).
std::string Fit(std::string line, int width) {
  // A width of 80 leaves 79. The limit counts bytes, so text with multi-byte characters may be cut
  // earlier than its columns require. A width of 1 or less still leaves room for one byte.
  const std::size_t room = width > 1 ? static_cast<std::size_t>(width - 1) : 1;
  if (line.size() <= room) return line;
  std::size_t cut = room;
  // Never in the middle of a UTF-8 sequence.
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
  line.resize(cut);
  return line;
}

}  // namespace

// Live mode needs a row for every token plus the line below them where the cursor rests. On 24
// rows, 22 tokens are drawn live and 23 are printed plainly.
ViewMode ChooseViewMode(FILE *out, std::size_t tokens, int *width) {
  int rows = 24;
  if (!LiveTerminal(out, width, &rows)) return ViewMode::kPlain;
  // Going back up works within the screen only.
  return tokens + 1 < static_cast<std::size_t>(rows) ? ViewMode::kLive : ViewMode::kPlain;
}

// For example, "sim:/run/a.sock" loses its prefix, then its directories, then its extension, and
// gives "a". A name that is nothing but an extension is kept, and a path ending in a slash is
// returned whole.
std::string InterfaceName(const std::string &path) {
  std::string name = path.rfind("sim:", 0) == 0 ? path.substr(4) : path;
  const std::size_t slash = name.rfind('/');
  if (slash != std::string::npos) name = name.substr(slash + 1);
  for (const char *ext : {".sock", ".tcp"}) {
    const std::size_t n = std::strlen(ext);
    if (name.size() > n && name.compare(name.size() - n, n, ext) == 0) name.resize(name.size() - n);
  }
  return name.empty() ? path : name;
}

std::string OutcomeText(BatchJob job, int32_t code) {
  if (code == 0) return job == BatchJob::kIssue ? "issued" : "reset";
  return IssuerCodeText(code);
}

std::string OutcomeText(BatchJob job, const TokenOutcome &outcome) {
  if (outcome.code != 0 && !outcome.problem.empty()) return outcome.problem;
  return OutcomeText(job, outcome.code);
}

BatchView::BatchView(BatchJob job, ViewMode mode, FILE *out, int width,
                     const std::vector<std::string> &paths, uint64_t total_bytes)
    : job_(job), mode_(mode), out_(out), width_(width), total_bytes_(total_bytes) {
  // All rows count their running time from here, until Finished puts in the worker's own
  // measurement.
  const Clock::time_point now = Clock::now();
  for (const std::string &p : paths) {
    Row row;
    row.label = InterfaceName(p);
    row.path = p;
    row.doing = "waiting";
    row.start = now;
    rows_.push_back(std::move(row));
  }
}

// Destroying a std::thread that was not joined would end the process, so Stop also runs when the
// caller left it out.
BatchView::~BatchView() { Stop(); }

void BatchView::Start() {
  if (mode_ != ViewMode::kLive) return;
  std::lock_guard<std::mutex> lock(mu_);
  Draw();
  // The new thread blocks on mu_ until Start returns, so it cannot draw in the middle of the first
  // drawing.
  ticker_ = std::thread([this] {
    std::unique_lock<std::mutex> held(mu_);
    while (!stopping_) {
      // The wait releases mu_, which lets the workers' calls update rows between drawings. An
      // early wake-up only costs an extra redraw.
      tick_.wait_for(held, kRedrawEvery);
      if (!stopping_) Draw();
    }
  });
}

void BatchView::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // A second call, such as the destructor's after an explicit Stop, does nothing.
    if (stopping_) return;
    stopping_ = true;
  }
  // mu_ is free by now: the ticker must take it again to see stopping_, so joining with the lock
  // held would hang.
  tick_.notify_all();
  if (ticker_.joinable()) ticker_.join();
  std::lock_guard<std::mutex> lock(mu_);
  // The ticker does not draw once stopping_ is set, so the final state is drawn here. If Start was
  // never called, drawn_ is false and nothing appears.
  if (mode_ == ViewMode::kLive && drawn_) Draw();
}

std::string BatchView::LiveLine(const Row &row, Clock::time_point now) const {
  const double seconds =
      row.done ? row.seconds : std::chrono::duration<double>(now - row.start).count();
  const std::string status = !row.done       ? row.doing
                             : row.code == 0 ? OutcomeText(job_, 0)
                                             : Format("failed %d", row.code);
  // The meaning of a failure comes last: the table below gives it in full.
  const std::string meaning = !row.done || row.code == 0 ? std::string()
                              : row.problem.empty()      ? "  " + IssuerCodeText(row.code)
                                                         : "  " + row.problem;
  if (job_ != BatchJob::kIssue)
    return Fit(Format("%-16s  %-27s  %5.1f s%s", row.label.c_str(), status.c_str(), seconds,
                      meaning.c_str()),
               width_);
  const uint64_t total = total_bytes_ > 0 ? total_bytes_ : 1;
  const uint64_t shown = std::min(row.bytes, total);
  const auto filled = static_cast<std::size_t>(shown * kBarWidth / total);
  std::string bar(kBarWidth, '.');
  std::fill(bar.begin(), bar.begin() + static_cast<std::ptrdiff_t>(filled), '#');
  return Fit(Format("%-16s  [%s] %u/%u  %-10s %6llu/%llu B  %5.1f s%s", row.label.c_str(),
                    bar.c_str(), row.files, issuer::kIssuingLoads, status.c_str(),
                    static_cast<unsigned long long>(row.bytes),
                    static_cast<unsigned long long>(total_bytes_), seconds, meaning.c_str()),
             width_);
}

// The caller holds mu_. Every line ends in a newline, leaving the cursor just below the rows, so
// the next drawing goes up by exactly their number. This holds only while nothing else writes to
// the terminal between drawings.
void BatchView::Draw() {
  if (mode_ != ViewMode::kLive) return;
  const Clock::time_point now = Clock::now();
  std::string text;
  // Back to the first line, then each line cleared and written anew.
  if (drawn_) text += Format("\x1b[%zuA", rows_.size());
  for (const Row &row : rows_) text += "\r\x1b[2K" + LiveLine(row, now) + "\n";
  std::fputs(text.c_str(), out_);
  std::fflush(out_);
  // From now on there are lines to go back over; the first drawing had none.
  drawn_ = true;
}

// The caller holds mu_, which keeps lines from different workers whole. Live mode prints nothing
// here, as an extra line would upset the redrawing.
void BatchView::Say(const Row &row, const std::string &text) {
  if (mode_ != ViewMode::kPlain) return;
  std::fprintf(out_, "%s: %s\n", row.label.c_str(), text.c_str());
  std::fflush(out_);
}

void BatchView::Opened(std::size_t token, const std::string &serial) {
  std::lock_guard<std::mutex> lock(mu_);
  Row &row = rows_[token];
  // The serial takes the place of the interface name from here on; the plain line gives the path
  // once, so the two can be matched.
  row.label = serial;
  Say(row, "opened " + row.path);
}

void BatchView::Step(std::size_t token, issuer::TokenStep step, const char *file_id, uint32_t index,
                     uint32_t total) {
  std::lock_guard<std::mutex> lock(mu_);
  Row &row = rows_[token];
  if (step == issuer::TokenStep::kLoad && file_id != nullptr) {
    // index counts from 1 and the file names from 0.
    row.doing = issuer::IssuingFileName(index - 1);
    (void)total;
    return;  // the plain line comes when the load is done
  }
  row.doing = StepText(step);
  // Only these two steps get a plain line of their own; opening and loading are reported by Opened
  // and Loaded.
  if (step == issuer::TokenStep::kErase || step == issuer::TokenStep::kRoot) Say(row, row.doing);
}

void BatchView::Loaded(std::size_t token, const char *file_id, uint32_t bytes, uint32_t index,
                       uint32_t total) {
  std::lock_guard<std::mutex> lock(mu_);
  Row &row = rows_[token];
  row.files = index;
  // bytes is this load's size, so the row adds it up for the bar.
  row.bytes += bytes;
  Say(row, Format("loaded %s (%u bytes), %u of %u", file_id, bytes, index, total));
}

void BatchView::Finished(std::size_t token, const TokenOutcome &outcome) {
  std::lock_guard<std::mutex> lock(mu_);
  Row &row = rows_[token];
  row.done = true;
  row.code = outcome.code;
  row.problem = outcome.problem;
  row.seconds = outcome.seconds;
  if (outcome.code == 0)
    Say(row, Format("%s in %s", OutcomeText(job_, 0).c_str(), Seconds(outcome.seconds).c_str()));
  else
    Say(row, Format("failed with code %d: %s (%s)", outcome.code,
                    OutcomeText(job_, outcome).c_str(), Seconds(outcome.seconds).c_str()));
}

std::string ResultTable(BatchJob job, const std::vector<TokenOutcome> &outcomes) {
  std::size_t width = 5;  // "TOKEN"
  for (const TokenOutcome &o : outcomes)
    width = std::max(width, (o.serial.empty() ? o.path : o.serial).size());
  const int w = static_cast<int>(width);
  std::string text = Format("\n%-*s  %5s  %8s  %s\n", w, "TOKEN", "CODE", "TIME", "RESULT");
  std::size_t done = 0;
  std::vector<std::string> messages;
  for (const TokenOutcome &o : outcomes) {
    if (o.code == 0) ++done;
    text += Format("%-*s  %5d  %8s  %s\n", w, (o.serial.empty() ? o.path : o.serial).c_str(),
                   o.code, Seconds(o.seconds).c_str(), OutcomeText(job, o).c_str());
    for (const std::string &m : o.messages)
      if (std::find(messages.begin(), messages.end(), m) == messages.end()) messages.push_back(m);
  }
  text += Format("\n%zu of %zu token%s %s.\n", done, outcomes.size(),
                 outcomes.size() == 1 ? "" : "s", job == BatchJob::kIssue ? "issued" : "reset");
  for (const std::string &m : messages) text += "\n" + m + "\n";
  return text;
}

std::string ResultJson(BatchJob job, const std::vector<TokenOutcome> &outcomes) {
  nlohmann::ordered_json tokens = nlohmann::ordered_json::array();
  std::size_t done = 0;
  for (const TokenOutcome &o : outcomes) {
    if (o.code == 0) ++done;
    nlohmann::ordered_json t = {
        {"path", o.path},
        {"serial",
         o.serial.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(o.serial)},
        {"code", o.code},
        {"result", OutcomeText(job, o)},
        {"seconds", std::round(o.seconds * 1000) / 1000},
    };
    if (job == BatchJob::kIssue) {
      t["files"] = o.files;
      t["bytes"] = o.bytes;
    }
    t["messages"] = o.messages;
    tokens.push_back(std::move(t));
  }
  const nlohmann::ordered_json all = {{"operation", job == BatchJob::kIssue ? "issue" : "reset"},
                                      {"succeeded", done},
                                      {"failed", outcomes.size() - done},
                                      {"tokens", std::move(tokens)}};
  return all.dump(2) + "\n";
}

}  // namespace kr460::host

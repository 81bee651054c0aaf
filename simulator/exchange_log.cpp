/*
 * Keeps the latest exchanges in a bounded queue and, given a descriptor, appends a text line for
 * each as it is added. The descriptor is opened separately and is not closed by the log.
 */
#include "simulator/exchange_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace kr460sim {

int OpenExchangeLogFile(const std::filesystem::path& log) {
  if (log.empty()) return -1;
  // A duplicate numbered 3 or higher, so the caller can close the result like any other file and
  // leave standard error open.
  if (log == "-") return ::fcntl(2, F_DUPFD_CLOEXEC, 3);
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0)
    throw std::runtime_error("cannot open exchange log " + log.string() + ": " +
                             std::strerror(errno));
  return fd;
}

void ExchangeLog::Add(const ExchangeRecord& rec) {
  // Drops the oldest record before adding, so the queue never exceeds kLimit.
  if (records_.size() == kLimit) records_.pop_front();
  records_.push_back(rec);
  if (fd_ >= 0) WriteLine(rec);
}

void ExchangeLog::WriteLine(const ExchangeRecord& rec) const {
  auto stamp = [](std::chrono::steady_clock::time_point t, char* b, std::size_t n) {
    const long long us =
        std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
    // Seconds and a zero-padded rest: 12000345 microseconds print as "12.000345".
    std::snprintf(b, n, "%lld.%06lld", us / 1000000, us % 1000000);
  };
  char begin[32], stop[32], line[256];
  stamp(rec.begin, begin, sizeof begin);
  stamp(rec.end, stop, sizeof stop);
  const int n = std::snprintf(line, sizeof line, "%s %s %s ins=%02X in=%zu out=%zu\n", begin, stop,
                              name_.c_str(), rec.ins, rec.reports_in, rec.reports_out);
  // snprintf returns the length the full line would have had, so it is capped at the 255
  // characters present. A failed write is ignored.
  if (n > 0) (void)!::write(fd_, line, std::min(static_cast<std::size_t>(n), sizeof line - 1));
}

}  // namespace kr460sim

// A counting relay between a host and the simulator's sockets: it serves
// <relay_dir>/<name>.sock for each token and passes every message on to
// <sim_dir>/<name>.sock and back, counting the 65-byte reports of each
// direction. Used once per measured operation to learn how many reports it
// moves; the timed runs go to the simulator directly.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace kr460::bench {

class ReportRelay {
 public:
  // Throws std::runtime_error when a socket cannot be set up.
  ReportRelay(const std::string &sim_dir, const std::string &relay_dir,
              const std::vector<std::string> &names);
  ~ReportRelay();
  ReportRelay(const ReportRelay &) = delete;
  ReportRelay &operator=(const ReportRelay &) = delete;

  uint64_t out_reports() const { return out_.load(); }  // host to token
  uint64_t in_reports() const { return in_.load(); }    // token to host
  void ResetCounts() {
    out_ = 0;
    in_ = 0;
  }

 private:
  void Run();

  std::string sim_dir_;
  std::vector<int> listeners_;
  std::vector<std::string> paths_;
  std::vector<std::string> names_;
  int stop_pipe_[2] = {-1, -1};
  std::atomic<uint64_t> out_{0};
  std::atomic<uint64_t> in_{0};
  std::thread thread_;
};

}  // namespace kr460::bench

// Stands between the library and one simulated token's socket: every message
// goes on unchanged both ways, and before each host report goes on, a hook
// runs. The tests use it to arm the simulator's faults at an exact point
// among a method's exchanges: the hook sees the request log of everything
// the host has had answered so far, and the report it precedes cannot reach
// the token before the hook has returned.
#pragma once
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kr460::issuertest {

class Relay {
 public:
  // Listens at listen_path (a socket the library finds in its sim_dir) and
  // connects each accepted connection to upstream.
  Relay(const std::filesystem::path &upstream, const std::filesystem::path &listen_path,
        std::function<void()> before_host_report);
  ~Relay();
  Relay(const Relay &) = delete;
  Relay &operator=(const Relay &) = delete;

 private:
  void AcceptLoop();
  void Pump(int down, int up);

  std::filesystem::path upstream_, listen_path_;
  std::function<void()> hook_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::mutex pumps_mutex_;
  std::vector<std::thread> pumps_;
};

}  // namespace kr460::issuertest

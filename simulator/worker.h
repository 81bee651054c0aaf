// The worker of one served interface: a token (with an engine) or a posed
// interface (a hello and nothing else), on a thread of its own with its own
// poll loop, its sockets (Unix-domain and, if asked, loopback TCP), its
// connections, its queue of answer reports (report_queue.h) and its
// exchange log (exchange_log.h). A slow command of one token (a key
// generation, a paced file write) so never holds up another. Callers hand
// their calls to the worker's thread (Call), so an engine is only ever
// touched there.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "simulator/connection.h"
#include "simulator/engine.h"
#include "simulator/exchange_log.h"
#include "simulator/hid_socket.h"
#include "simulator/report_queue.h"
#include "simulator/sim_harness.h"
#include "simulator/tcp_offer.h"

namespace kr460sim {

// What every worker of one server reads and never changes (but for the
// count of unproven connections they keep between them).
struct WorkerShared {
  std::filesystem::path store;
  std::filesystem::path sim_dir;
  ServerOptions options;
  int log_fd = -1;                               // the exchange log file, or -1
  mutable std::atomic<std::size_t> unproven{0};  // unproven TCP connections of every worker
};

class Worker {
 public:
  Worker(const WorkerShared& shared, std::string name, const Hello& hello);
  ~Worker() { Stop(); }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Runs fn on the worker's thread and waits for it; exceptions come back.
  template <class F>
  auto Call(F fn) -> decltype(fn()) {
    std::packaged_task<decltype(fn())()> task(std::move(fn));
    auto fut = task.get_future();
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!accepting_) throw std::runtime_error("server stopped");
      calls_.emplace_back([&task] { task(); });
    }
    Wake();
    return fut.get();
  }

  // Ends the thread; the interface is unplugged.
  void Stop();

  // The rest runs on the worker's thread (inside Call).

  // Re-reads the token's state file and offers the interface with a new
  // session key; nothing when it is plugged in already. On failure the
  // engine stays only if the state was read.
  void Plug();
  // Creates the interface's socket and, with TCP, its listener and file.
  void Offer();
  // The files go first, so a handle that sees its connection close finds
  // the interface gone.
  void UnplugNow();

  bool plugged() const { return listen_fd_ >= 0; }
  bool has_engine() const { return engine_ != nullptr; }
  Engine& engine();

  std::vector<ExchangeRecord> Exchanges() const { return log_.Records(); }
  void ClearExchanges() { log_.Clear(); }

 private:
  using Clock = SimClock;

  bool paced() const { return queue_.paced(); }
  std::filesystem::path SocketPath() const { return shared_.sim_dir / (name_ + ".sock"); }
  void Wake();

  void SyncUnproven();
  bool EvictOldestUnproven();
  int AcceptOne(int listener);
  void AcceptPackets();
  void AcceptStreams();
  std::optional<Clock::time_point> ExpireStreams();
  void Broadcast(const Report& r, int origin);
  std::optional<Clock::time_point> Flush();
  void RunCalls();
  void ServeConnection(int fd, short revents, bool may_read, bool& took_report);
  void Loop();

  const WorkerShared& shared_;
  const std::string name_;
  Hello hello_;
  std::unique_ptr<Engine> engine_;  // tokens only
  int listen_fd_ = -1;              // the Unix-domain socket; -1 while unplugged
  TcpOffer tcp_;
  std::vector<Connection> conns_;
  std::size_t unproven_ = 0;                 // this worker's part of shared_.unproven
  Clock::time_point accept_paused_until_{};  // out of descriptors: no accepting till then
  ReportQueue queue_;
  ExchangeLog log_;
  std::optional<Clock::time_point> request_begin_;  // first report of the request being received
  std::size_t request_reports_ = 0;

  int wake_fd_ = -1;
  std::thread thread_;
  std::mutex mu_;
  std::deque<std::packaged_task<void()>> calls_;  // guarded by mu_
  bool accepting_ = true;                         // guarded by mu_
  bool stopping_ = false;                         // worker thread only
  std::atomic<bool> stopped_{false};
};

}  // namespace kr460sim

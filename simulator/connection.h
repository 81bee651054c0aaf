// One connection to a simulated interface, over either transport: a
// SOCK_SEQPACKET connection carries one report per message; a TCP stream
// first brings the interface's secret and then reports cut out of the byte
// stream. Only an admitted connection (every packet connection, a stream
// whose secret matched) takes part in the exchange.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>

#include "simulator/hid_socket.h"
#include "simulator/tcp_offer.h"

namespace kr460sim {

using Report = std::array<std::uint8_t, kReportSize>;

class Connection {
 public:
  using Clock = std::chrono::steady_clock;

  // Takes ownership of fd (non-blocking).
  static Connection Packet(int fd);
  // expected must outlive the connection; deadline: when the secret must be in.
  static Connection Stream(int fd, const Secret& expected, Clock::time_point deadline);

  Connection(Connection&& o) noexcept;
  Connection& operator=(Connection&& o) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  enum class Event {
    kNone,      // nothing complete yet
    kAdmitted,  // the stream's secret matched: send the hello now
    kReport,    // one output report is in r
    kClose,     // closed by the peer, a wrong secret or a protocol error
  };
  // Reads what is there without waiting, at most one report.
  Event Read(Report& r);

  // Sends the hello; false when the connection is to be closed.
  bool Hello(const kr460sim::Hello& h);
  // Sends one input report; false when the connection is to be closed. A
  // full queue drops the report whole (a stream never carries part of one
  // and then another).
  bool Send(const Report& r);
  // A stream whose last report went out in part has bytes left for POLLOUT.
  bool HasUnsent() const { return unsent_ > 0; }
  bool SendUnsent();

  int fd() const { return fd_; }
  bool admitted() const { return admitted_; }
  Clock::time_point deadline() const { return deadline_; }

 private:
  Connection() = default;

  int fd_ = -1;
  bool stream_ = false;
  bool admitted_ = false;
  const Secret* expected_ = nullptr;
  Clock::time_point deadline_{};
  std::array<std::uint8_t, kReportSize> in_{};
  std::size_t have_ = 0;
  std::array<std::uint8_t, kReportSize> out_{};
  std::size_t out_at_ = 0;
  std::size_t unsent_ = 0;
};

}  // namespace kr460sim

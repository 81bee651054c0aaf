// One connection to a simulated interface, over either transport: a
// SOCK_SEQPACKET connection carries one report per message; a TCP stream
// first proves that it knows the interface's secret (tcp_offer.h) and then
// carries reports cut out of the byte stream. Only an admitted connection
// (every packet connection, a stream whose proof verified) takes part in the
// exchange.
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
  // secret must outlive the connection; deadline: when the proof must be in.
  static Connection Stream(int fd, const Secret& secret, Clock::time_point deadline);

  Connection(Connection&& o) noexcept;
  Connection& operator=(Connection&& o) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  enum class Event {
    kNone,      // nothing complete yet
    kAdmitted,  // the stream's proof verified: send the hello now
    kReport,    // one output report is in r
    kClose,     // closed by the peer, a wrong proof or a protocol error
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

  // A stream's proof: its nonce is awaited, then its proof of ours.
  Event TakeHostNonce();
  Event TakeHostProof();

  int fd_ = -1;
  bool stream_ = false;
  bool admitted_ = false;
  bool challenged_ = false;  // a stream that has our nonce and proof
  const Secret* secret_ = nullptr;
  Nonce host_nonce_{};
  Nonce peer_nonce_{};
  Clock::time_point deadline_{};
  std::array<std::uint8_t, kReportSize> in_{};
  std::size_t have_ = 0;
  std::array<std::uint8_t, kReportSize> out_{};
  std::size_t out_at_ = 0;
  std::size_t unsent_ = 0;
};

}  // namespace kr460sim

// In-process face of the KR460 token simulator, for tests and the demo.
//
// A store directory holds one state file per token. A Server serves every
// token of a store as a simulated HID interface (one SOCK_SEQPACKET socket per
// token, <sim_dir>/<name>.sock, and if asked over loopback TCP as well) on
// background threads, exactly as the `kr460-sim serve` command does. Everything here is test infrastructure: it
// shares no code with the host library.
//
// Errors (bad arguments, a token name that exists already, I/O failures)
// are thrown as std::runtime_error; the messages never carry a PIN.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#define KR460SIM_API __attribute__((visibility("default")))

namespace kr460sim {

// What `kr460-sim create` takes. The new token is factory-blank: an empty
// root directory 0x3F00 and nothing else.
struct TokenSpec {
  std::string name;                      // [A-Za-z0-9._-], 1..64 characters, not starting with '.'
  std::array<std::uint8_t, 8> serial{};  // device information bytes 26..33
  std::vector<std::uint8_t> user_pin;    // exactly 8 bytes
  std::vector<std::uint8_t> dev_pin;     // exactly 24 bytes
  std::uint8_t user_try_limit = 10;      // 1..15
  std::uint8_t dev_try_limit = 10;       // 1..15
  std::vector<std::uint8_t> customer_seed;  // empty: a fresh token (customer code E3 B0 C4 42)
  // PBKDF2-HMAC-SHA256 rounds of the PIN verifiers, 1..1000000: the cost of
  // every PIN check and change. Kept in the state file; a PIN change makes
  // its new verifier with the same count.
  std::uint32_t pin_hash_rounds = 10000;
};

// CreateToken works while the store is served (the server takes the new
// token at its next Plug); RemoveToken throws "store DIR is being served by
// another simulator" then, since the server would save the token again.
KR460SIM_API void CreateToken(const std::filesystem::path& store, const TokenSpec& token);
KR460SIM_API std::vector<std::string> ListTokens(const std::filesystem::path& store);
KR460SIM_API void RemoveToken(const std::filesystem::path& store, const std::string& name);

// Writes "0001.bin" "0003.bin" "0004.bin" "0005.bin" "0006.bin" "A082.bin"
// (program images the simulator runs), "1006.dat" (a 16-byte triple-DES key at
// offset 0) and "20AA.dat" (10240 bytes) into dir, creating dir if needed.
KR460SIM_API void WriteIssuingFiles(const std::filesystem::path& dir);

// The customer code a token answers to 0xCC for a given seed: the first four
// bytes of SHA-256(seed); an empty seed is a fresh token.
KR460SIM_API std::array<std::uint8_t, 4> CustomerCodeForSeed(const std::vector<std::uint8_t>& seed);

// An extra interface in the sim directory that is not a usable token.
struct PoseSpec {
  std::string name;  // socket <sim_dir>/<name>.sock
  std::uint16_t vendor_id = 0x096E;
  std::uint16_t product_id = 0x0304;
  std::uint16_t feature_report_length = 65;
  std::uint8_t open_status = 0;  // 0 opened, 1 sharing violation, 2 access denied
};

// Faults for the next exchange(s) of one token. Each armed fault applies to
// `count` responses (or session-key answers), then disarms itself.
enum class FaultKind {
  kDropResponse,                 // the request is executed, no input report is sent
  kDelayResponse,                // every report of the response is sent `param` ms late
  kChunkOffset1024,              // the first response report carries chunk offset 0x0400
  kChunkLengthOver58,            // the first response report carries chunk length 59
  kShortLastChunk,               // the response ends in a last chunk of 1 byte
  kUnplugMidExchange,            // unplug after sending `param` reports of the response
                                 // (0: as soon as the request is complete)
  kSessionBlockNotBelowModulus,  // the 0x47 answer is a 64-byte block >= the modulus
};

struct Fault {
  FaultKind kind;
  std::uint32_t param = 0;
  std::uint32_t count = 1;
};

// One request as the engine received it: the whole deciphered message
// (six-byte header and data).
struct RequestRecord {
  std::uint8_t ins = 0;
  std::vector<std::uint8_t> message;
};

// How fast a served token answers.
enum class Pace {
  kNone,  // as fast as the host and the simulator compute
  // No faster than a full-speed USB HID device: one report per 1 ms frame
  // in each direction, the first answer report a frame after the request's
  // last, and the token's own time for key generation and file writes
  // (the constants of simulator/pace.h).
  kUsbFs,
};

// How a Server offers its interfaces besides the Unix-domain sockets.
struct ServerOptions {
  // Also offer every interface over loopback TCP: a listener on 127.0.0.1
  // with an ephemeral port and the file <sim_dir>/<name>.tcp (mode 0600,
  // "127.0.0.1 PORT SECRET"); a connection must prove that it knows the
  // secret (tcp_offer.h) within 2 s, else it is closed without a word. The
  // file goes when the interface is unplugged or the server stops.
  bool tcp = false;
  Pace pace = Pace::kNone;
  // Appends one line per exchange (see ExchangeRecord), created 0600:
  // "BEGIN END NAME ins=HH in=N out=M" with BEGIN and END in seconds of
  // CLOCK_MONOTONIC (six decimals). Empty: no log; "-": standard error.
  std::filesystem::path exchange_log;
};

// One exchange as the server saw it: from the arrival of the request's
// first report to the departure of the answer's last (steady_clock, that is
// CLOCK_MONOTONIC). No data, no PIN: the instruction byte and report counts.
struct ExchangeRecord {
  std::uint8_t ins = 0;  // 0 for a request that broke the report framing
  std::size_t reports_in = 0;
  std::size_t reports_out = 0;  // 0: the answer was dropped (a fault)
  std::chrono::steady_clock::time_point begin;
  std::chrono::steady_clock::time_point end;
};

class KR460SIM_API Server {
 public:
  // Loads every token of the store and serves it into sim_dir (created with
  // mode 0700 if missing), each token and posed interface on a thread of its
  // own, so that one token's slow command never delays another's answers. Each plugged token gets a
  // new session key. A sim_dir that is a symbolic link, not a directory,
  // owned by another user or writable by group or others is refused with a
  // message naming it and the reason. One server per store: the server holds an exclusive
  // lock on "<store>/.lock" until Stop(), and throws "store DIR is being
  // served by another simulator" when another server (in this process or
  // any other) holds it.
  Server(const std::filesystem::path& store, const std::filesystem::path& sim_dir,
         const ServerOptions& options = {});
  ~Server();  // Stop()
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Stops the thread, closes every connection and removes the sockets (and
  // the .tcp files).
  void Stop();

  // Plug re-reads the token's state file and creates its socket with a new
  // session key; Unplug closes its connections and removes its socket (its
  // verified PIN states end). Both wait until the token's thread has done it.
  void Plug(const std::string& name);
  void Unplug(const std::string& name);
  bool IsPlugged(const std::string& name) const;

  void Pose(const PoseSpec& pose);
  void RemovePose(const std::string& name);

  void InjectFault(const std::string& token, const Fault& fault);
  void ClearFaults(const std::string& token);

  // Requests the token's engine executed since it was plugged or the log was
  // cleared, in order. The log is in memory only and is wiped on clear.
  std::vector<RequestRecord> Requests(const std::string& token) const;
  // Its finished exchanges since the same moment (at most the last 4096).
  std::vector<ExchangeRecord> Exchanges(const std::string& token) const;
  void ClearRequests(const std::string& token);  // both logs

  // The 8-byte session key of the current plug-in (for tests that check the
  // host recovered it).
  std::array<std::uint8_t, 8> SessionKey(const std::string& token) const;

  const std::filesystem::path& sim_dir() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kr460sim

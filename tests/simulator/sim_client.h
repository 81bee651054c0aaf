// A small host-side client of the simulated token, written on OpenSSL alone
// so that it stays independent of both the simulator and the host library:
// the hello, framing into 65-byte reports, the host's direction of the report
// cipher, and the session-key recovery with the family public key.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace simtest {

using Bytes = std::vector<std::uint8_t>;
using Report = std::array<std::uint8_t, 65>;

struct Answer {
  Bytes data;
  std::uint16_t sw = 0;
};

// The family key's public half, read from simulator/family_key.pem.
struct FamilyPublic {
  Bytes modulus;  // 64 bytes, big-endian
  Bytes exponent;
};
const FamilyPublic& Family();

// Host direction: wire/plain block = DES encryption under the chain key.
void HostEncipher(const std::uint8_t plain[64], std::uint8_t wire[64], const std::uint8_t key[8]);
void HostDecipher(const std::uint8_t wire[64], std::uint8_t plain[64], const std::uint8_t key[8]);

// What a .tcp file of an interface offered over loopback TCP says.
struct TcpAddress {
  std::uint16_t port = 0;
  std::array<std::uint8_t, 16> secret{};
};
// Parses "127.0.0.1 PORT SECRET" (one line); nullopt when it does not parse.
std::optional<TcpAddress> ReadTcpFile(const std::filesystem::path& file);

// The host's side of the proof that opens a TCP connection, computed here
// with OpenSSL's HMAC on its own (not the simulator's code):
// PeerProof = HMAC(K, "kr460-sim peer" || Nh || Np),
// HostProof = HMAC(K, "kr460-sim host" || Np || Nh).
using Nonce16 = std::array<std::uint8_t, 16>;
using Proof32 = std::array<std::uint8_t, 32>;
Proof32 ExpectedPeerProof(const Nonce16& key, const Nonce16& nh, const Nonce16& np);
Proof32 ExpectedHostProof(const Nonce16& key, const Nonce16& nh, const Nonce16& np);

// A bare TCP connection to 127.0.0.1:port (blocking, TCP_NODELAY); -1 on failure.
int ConnectLoopback(std::uint16_t port);

class Client {
 public:
  // Over the Unix-domain socket.
  explicit Client(const std::filesystem::path& socket);
  // Over loopback TCP: connects to 127.0.0.1:port, proves the secret (and
  // checks the peer's proof: a peer that fails it is closed, connected()
  // false) and reads the hello (as far as it comes).
  Client(std::uint16_t port, const std::array<std::uint8_t, 16>& secret);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const std::array<std::uint8_t, 16>& hello() const { return hello_; }
  std::size_t hello_size() const { return hello_size_; }  // bytes of the hello that came
  bool connected() const { return fd_ >= 0; }

  // The 0x47 exchange; stores and returns the recovered session key, or
  // nullopt when the block is not below the modulus.
  std::optional<std::array<std::uint8_t, 8>> OpenSession();

  // One command: message = header and data. Fails the test on a transport
  // problem (closed connection, timeout).
  Answer Exchange(const Bytes& message);
  // The two halves of Exchange (without its flush): the request's reports,
  // and the answer's, reassembled.
  void Send(const Bytes& message);
  Answer Collect(bool clear = false, int timeout_ms = 10000);
  Answer Cmd(std::uint8_t ins, std::uint8_t p1, std::uint8_t p2,
             const Bytes& data);  // LE length field

  void SendRaw(const Report& r);                   // as is
  void SendPlain(Report r, bool encipher = true);  // body enciphered under the session key
  bool SendBytes(const Bytes& b);                  // a message of any length (over TCP: bytes)
  std::optional<Report> Receive(int timeout_ms);   // nullopt: timeout or closed
  Report DecipherReport(const Report& wire) const;
  bool PeerClosed(int timeout_ms);  // the peer closed the connection
  void Flush();                     // drops queued input reports
  int fd() const { return fd_; }

  std::array<std::uint8_t, 8> key{};

 private:
  bool ReadExactly(std::uint8_t* p, std::size_t n, int timeout_ms, std::size_t* got = nullptr);

  int fd_ = -1;
  bool stream_ = false;
  Bytes partial_;  // stream: bytes of a report not complete yet
  std::array<std::uint8_t, 16> hello_{};
  std::size_t hello_size_ = 0;
};

// Reads the 16-byte hello of an interface and whether the peer closed after it.
struct HelloResult {
  bool connected = false;
  std::array<std::uint8_t, 16> hello{};
  bool closed_after = false;
};
HelloResult ProbeHello(const std::filesystem::path& socket);
HelloResult ProbeHello(const TcpAddress& tcp);

Bytes Msg(std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, const Bytes& data);
Bytes FromText(const std::string& s);

}  // namespace simtest

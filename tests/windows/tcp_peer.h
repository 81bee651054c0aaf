// A scripted peer of the loopback TCP transport, inside the test process:
// it listens on a free port of 127.0.0.1, writes "<dir>/<name>.tcp", runs
// the proof of the secret with each connection (or, as a squatter, fails it
// in one of the ways below), sends the hello and answers every report with
// what the test's script says, in pieces if asked.
#pragma once
#include <winsock2.h>
// winsock2.h before windows.h.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kr460::testing {

// How the peer meets a host's nonce.
enum class PeerProofMode {
  kProve,        // as a peer should
  kWrongProof,   // a proof under another key: it does not know the secret
  kOldUnproven,  // no proof, the hello at once (a peer of the old form)
};

struct PeerHello {
  uint8_t status = 0;
  uint16_t vendor_id = 0x096E, product_id = 0x0304, feature_length = 65;
  uint16_t input_length = 65, output_length = 65;
};

class TcpPeer {
 public:
  // Byte strings to send in answer to one request, each sent on its own with
  // a short pause in between (so that a report arrives in pieces).
  using Script = std::function<std::vector<std::string>(const uint8_t request[65])>;

  TcpPeer(const std::string &dir, const std::string &name, PeerHello hello, Script script = {},
          PeerProofMode mode = PeerProofMode::kProve);
  ~TcpPeer();
  TcpPeer(const TcpPeer &) = delete;
  TcpPeer &operator=(const TcpPeer &) = delete;

  // Sends bytes to every open connection now, unasked.
  void Push(const std::string &bytes);
  // Unplugged: closes the listener and every connection, removes the file.
  void Unplug();

  int connections() const { return connections_; }
  int wrong_proofs() const { return wrong_proofs_; }
  const std::string &file() const { return file_; }
  const uint8_t *secret() const { return secret_; }
  // Every byte the hosts sent, in order of arrival, connection after connection.
  std::string received();

 private:
  void Serve();

  // The proof with a new connection; false when it is to be closed.
  bool Prove(SOCKET c);

  PeerHello hello_;
  Script script_;
  PeerProofMode mode_;
  std::string received_;  // guarded by mutex_
  std::string file_;
  uint8_t secret_[16];
  SOCKET listener_ = INVALID_SOCKET;
  std::vector<SOCKET> clients_;
  std::mutex mutex_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0}, wrong_proofs_{0};
  std::thread thread_;
};

}  // namespace kr460::testing

// An interface offered over loopback TCP: a listening socket on 127.0.0.1
// with an ephemeral port, and the file <sim_dir>/<name>.tcp (mode 0600) that
// tells hosts where it is: one line "127.0.0.1 PORT SECRET", SECRET being
// 16 random bytes as 32 lower-case hex digits. Each offer draws a new
// secret. A connection proves that it knows the secret, and learns that the
// listener does, without the secret crossing it (the proofs below).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>

namespace kr460sim {

inline constexpr std::size_t kSecretSize = 16;
inline constexpr std::size_t kNonceSize = 16;
inline constexpr std::size_t kProofSize = 32;  // HMAC-SHA-256
using Secret = std::array<std::uint8_t, kSecretSize>;
using Nonce = std::array<std::uint8_t, kNonceSize>;
using Proof = std::array<std::uint8_t, kProofSize>;

struct TcpOffer {
  int listen_fd = -1;  // non-blocking
  std::uint16_t port = 0;
  Secret secret{};
  std::filesystem::path file;  // empty when nothing is offered
};

std::filesystem::path TcpFilePath(const std::filesystem::path& sim_dir, const std::string& name);

// Listens, draws the secret and writes the file (to a temporary name, then
// renamed into place). Throws std::runtime_error.
TcpOffer OfferTcp(const std::filesystem::path& sim_dir, const std::string& name);

// Removes the file first, then closes the listening socket; wipes the
// secret. Safe on an empty offer.
void WithdrawTcp(TcpOffer& offer);

// The exchange that opens a connection, with K the secret:
//   host -> peer  Nh (16 random bytes)
//   peer -> host  Np (16 random bytes) || PeerProof = HMAC(K, "kr460-sim peer" || Nh || Np)
//   host -> peer  HostProof = HMAC(K, "kr460-sim host" || Np || Nh)
// and only then the hello.
Proof PeerProof(const Secret& key, const Nonce& host_nonce, const Nonce& peer_nonce);
Proof HostProof(const Secret& key, const Nonce& host_nonce, const Nonce& peer_nonce);

// Constant-time check of a received host proof.
bool HostProofMatches(const Secret& key, const Nonce& host_nonce, const Nonce& peer_nonce,
                      const std::uint8_t* received);

}  // namespace kr460sim

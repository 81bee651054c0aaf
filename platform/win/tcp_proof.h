// The proof that opens a simulated interface over loopback TCP, host side:
// with K the 16 secret bytes of the ".tcp" file,
//   host -> peer  Nh (16 random bytes)
//   peer -> host  Np (16 random bytes) || HMAC-SHA-256(K, "kr460-sim peer" || Nh || Np)
//   host -> peer  HMAC-SHA-256(K, "kr460-sim host" || Np || Nh)
// and then the peer's hello. The secret never crosses the connection, so a
// program that took over a port left behind by a peer learns nothing.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kr460::platform {

inline constexpr std::size_t kTcpSecretSize = 16;
inline constexpr std::size_t kTcpNonceSize = 16;
inline constexpr std::size_t kTcpProofSize = 32;

void TcpPeerProof(const uint8_t key[kTcpSecretSize], const uint8_t host_nonce[kTcpNonceSize],
                  const uint8_t peer_nonce[kTcpNonceSize], uint8_t out[kTcpProofSize]);
void TcpHostProof(const uint8_t key[kTcpSecretSize], const uint8_t host_nonce[kTcpNonceSize],
                  const uint8_t peer_nonce[kTcpNonceSize], uint8_t out[kTcpProofSize]);

// Fresh random bytes from the system (BCryptGenRandom); false when it fails
// or the system has none (bcrypt.dll came with Windows Vista).
bool SystemRandom(uint8_t *out, std::size_t n);

}  // namespace kr460::platform

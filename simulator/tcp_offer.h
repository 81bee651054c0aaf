// An interface offered over loopback TCP: a listening socket on 127.0.0.1
// with an ephemeral port, and the file <sim_dir>/<name>.tcp (mode 0600) that
// tells hosts where it is: one line "127.0.0.1 PORT SECRET", SECRET being
// the 16 random bytes a connection must send first, as 32 lower-case hex
// digits. Each offer draws a new secret.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>

namespace kr460sim {

inline constexpr std::size_t kSecretSize = 16;
using Secret = std::array<std::uint8_t, kSecretSize>;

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

// Constant-time comparison of a received secret.
bool SecretMatches(const Secret& expected, const std::uint8_t* received);

}  // namespace kr460sim

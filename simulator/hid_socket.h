// The simulated HID interface on the socket side: listening sockets in the
// sim directory, the 16-byte hello, one report per message.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace kr460sim {

inline constexpr std::uint16_t kTokenVendorId = 0x096E;
inline constexpr std::uint16_t kTokenProductId = 0x0304;
inline constexpr std::size_t kReportSize = 65;

struct Hello {
  std::uint8_t open_status = 0;
  std::uint16_t vendor_id = kTokenVendorId;
  std::uint16_t product_id = kTokenProductId;
  std::uint16_t feature_report_length = 65;
  std::uint16_t input_report_length = 65;
  std::uint16_t output_report_length = 65;
};

// Creates the directory (and any missing parent) with mode 0700 when it is
// missing. Whoever can place a socket in it receives every PIN a host sends,
// so it is refused (std::runtime_error naming it and the reason) when it is a
// symbolic link, not a directory, owned by another user than the effective
// one, or writable by group or others.
void EnsureSimDir(const std::filesystem::path& dir);

// Binds and listens on path (non-blocking, mode 0600); the name appears only
// once the socket listens. A stale socket file that nobody serves is
// replaced; one that is served is an error.
int ListenSeqpacket(const std::filesystem::path& path);

// Sends the hello; false when the peer is gone.
bool SendHello(int fd, const Hello& h);

}  // namespace kr460sim

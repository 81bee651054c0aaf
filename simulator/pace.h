// Time as a real token spends it, for `kr460-sim serve --pace usb-fs`: a
// full-speed USB HID interface moves one 64-byte report per 1 ms frame in
// each direction, and the token's chip takes its own time for the slow
// commands. Unpaced, the simulator answers as fast as it computes.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>

#include "simulator/sim_harness.h"  // Pace

namespace kr460sim {

// One report per frame and direction (interrupt endpoints, bInterval 1).
inline constexpr std::chrono::microseconds kUsbFsFrame{1000};

// RSA key-pair generation (0x46): the prime search of a token's chip, by
// modulus size.
inline constexpr std::chrono::milliseconds kKeyGenTime512{300};
inline constexpr std::chrono::milliseconds kKeyGenTime1024{2000};
inline constexpr std::chrono::milliseconds kKeyGenTime2048{8000};

// Writing file data (0xD6): programming non-volatile memory, a fixed part
// per command and a part per 64-byte page the written range touches.
inline constexpr std::size_t kNvmPageSize = 64;
inline constexpr std::chrono::microseconds kFileWriteSetupTime{1000};
inline constexpr std::chrono::microseconds kFileWritePageTime{2000};

// The token's own processing time for a request (instruction and data)
// answered with status word sw: zero for everything but a successful key
// generation or file write.
std::chrono::microseconds TokenWorkTime(std::uint8_t ins, std::span<const std::uint8_t> data,
                                        std::uint16_t sw);

}  // namespace kr460sim

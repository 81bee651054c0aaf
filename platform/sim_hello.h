// The hello of a simulated HID interface: the first message its peer sends
// on every connection, 16 bytes (16-bit fields little-endian):
//   0 "KRSM" | 4 version 1 | 5 open status | 6 vendor ID | 8 product ID |
//   10 feature report length | 12 input report length | 14 output report length
// A status other than 0 (1 sharing violation, 2 access denied) is followed
// by the peer closing the connection. Both systems' sim backends read it
// the same way, through here.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/device_backend.h"

namespace kr460::platform {

inline constexpr std::size_t kSimHelloLength = 16;

struct SimHello {
  uint8_t status = 0;
  uint16_t vendor_id = 0, product_id = 0, feature_length = 0, input_length = 0, output_length = 0;
};

// Parses one message of the peer (length: the whole message's). false,
// leaving *out alone, unless it is a hello of version 1 of exactly 16 bytes.
bool ParseSimHello(const uint8_t *msg, std::size_t length, SimHello *out);

// What a hello's open status means for the open: 0 kOk, 1 kSharingViolation,
// 2 kAccessDenied, anything else kCannotOpen.
OpenResult SimHelloOpenResult(const SimHello &hello);

}  // namespace kr460::platform

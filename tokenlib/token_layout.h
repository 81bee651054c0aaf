// The token's fixed layout, as every part of the project sees it: the
// command header, the two PINs, the device information block and the
// answers of the three further queries.
#pragma once
#include <cstdint>

namespace kr460::tokenlib {

// 00 INS P1 P2 LEN0 LEN1; the data going out and the answer coming back
// both start after it.
inline constexpr uint32_t kHeaderSize = 6;

inline constexpr uint32_t kUserPinLength = 8;
inline constexpr uint32_t kDevPinLength = 24;

// Device information, the answer of the 0xCA query, and the fields the
// context keeps from it.
inline constexpr uint32_t kTokenInfoSize = 38;
inline constexpr uint32_t kInfoWordOffset = 2;  // 2 bytes, a big-endian number
inline constexpr uint32_t kDeviceDataOffset = 4;
inline constexpr uint32_t kDeviceDataSize = 16;
inline constexpr uint32_t kSerialOffset = 26;
inline constexpr uint32_t kSerialSize = 8;

// The answers of the 0xCC (customer code), 0xCD and 0xC5 queries.
inline constexpr uint32_t kCCSize = 4;
inline constexpr uint32_t kCDSize = 12;
inline constexpr uint32_t kC5Size = 36;

}  // namespace kr460::tokenlib

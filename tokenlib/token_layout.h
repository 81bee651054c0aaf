// The token's fixed layout, as every part of the project sees it: the
// command header, the two PINs, the device information block and the
// answers of the three further queries.
#pragma once
#include <cstdint>

namespace kr460::tokenlib {

// 00 INS P1 P2 LEN0 LEN1; the data going out and the answer coming back
// both start after it.
inline constexpr uint32_t kHeaderSize = 6;

// The instruction byte (INS) of every command the library sends. What the
// mode, short data, E3, E7 and 30 commands do belongs to the token; the
// library only moves their bytes.
enum class Ins : uint8_t {
  kVerifyPin = 0x20,
  kChangePin = 0x24,
  kShortData = 0x25,
  kSet30 = 0x30,
  kGenerateKeys = 0x46,
  kSessionKey = 0x47,  // the one request that travels in the clear
  kMode = 0x50,
  kSelect = 0xA4,
  kQueryC5 = 0xC5,
  kDeviceInfo = 0xCA,
  kCustomerSeed = 0xCB,
  kCustomerCode = 0xCC,
  kQueryCD = 0xCD,
  kFileInfo = 0xCE,
  kRunProgram = 0xCF,
  kUpdateFile = 0xD6,
  kCreateDir = 0xE0,
  kCreateFile = 0xE1,
  kResetSettings = 0xE3,
  kErase = 0xE4,
  kSetE7 = 0xE7,
};

// Every instruction above, for tables and tests.
inline constexpr Ins kAllIns[] = {
    Ins::kVerifyPin,    Ins::kChangePin,  Ins::kShortData,     Ins::kSet30,
    Ins::kGenerateKeys, Ins::kSessionKey, Ins::kMode,          Ins::kSelect,
    Ins::kQueryC5,      Ins::kDeviceInfo, Ins::kCustomerSeed,  Ins::kCustomerCode,
    Ins::kQueryCD,      Ins::kFileInfo,   Ins::kRunProgram,    Ins::kUpdateFile,
    Ins::kCreateDir,    Ins::kCreateFile, Ins::kResetSettings, Ins::kErase,
    Ins::kSetE7,
};

inline constexpr uint8_t Byte(Ins ins) { return static_cast<uint8_t>(ins); }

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

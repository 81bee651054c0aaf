// The token's fixed layout, as every part of the project sees it: the
// command header, the two PINs, the device information block and the
// answers of the three further queries.
#pragma once
#include <cstdint>

namespace kr460::tokenlib {

// 00 INS P1 P2 LEN0 LEN1; the data going out and the answer coming back
// both start after it.
inline constexpr uint32_t kHeaderSize = 6;

// The instruction byte (INS, header byte 1) of every command the library
// sends, by what the command does.
enum class Ins : uint8_t {
  kVerifyPin = 0x20,
  kChangePin = 0x24,
  kShortData = 0x25,  // setting code 33
  kSetting30 = 0x30,  // setting code 35
  kGenerateKeys = 0x46,
  kSessionKey = 0x47,  // the one request that goes out in clear
  kMode = 0x50,        // setting codes 1 to 3
  kSelect = 0xA4,
  kQueryC5 = 0xC5,
  kTokenInfo = 0xCA,
  kCustomerSeed = 0xCB,
  kQueryCC = 0xCC,  // the customer code
  kQueryCD = 0xCD,
  kFileInfo = 0xCE,
  kRunProgram = 0xCF,
  kUpdateFile = 0xD6,
  kCreateDirectory = 0xE0,
  kCreateFile = 0xE1,
  kResetSettings = 0xE3,  // setting code 49
  kErase = 0xE4,
  kSettingE7 = 0xE7,  // setting code 34
};

// Every instruction above, for those who check them all.
inline constexpr Ins kInstructions[] = {
    Ins::kVerifyPin,       Ins::kChangePin,  Ins::kShortData,     Ins::kSetting30,
    Ins::kGenerateKeys,    Ins::kSessionKey, Ins::kMode,          Ins::kSelect,
    Ins::kQueryC5,         Ins::kTokenInfo,  Ins::kCustomerSeed,  Ins::kQueryCC,
    Ins::kQueryCD,         Ins::kFileInfo,   Ins::kRunProgram,    Ins::kUpdateFile,
    Ins::kCreateDirectory, Ins::kCreateFile, Ins::kResetSettings, Ins::kErase,
    Ins::kSettingE7,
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

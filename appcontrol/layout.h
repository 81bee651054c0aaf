// The files and programs on the token that the methods rely on.
#pragma once
#include <cstdint>

namespace kr460::app {

inline constexpr const char kReadProgram[] = "0001";
inline constexpr const char kRsaEncryptProgram[] = "0003";
inline constexpr const char kRsaDecryptProgram[] = "0004";
inline constexpr const char kTdesEncryptProgram[] = "0005";
inline constexpr const char kTdesDecryptProgram[] = "0006";
inline constexpr const char kSignProgram[] = "A082";
inline constexpr const char kKeyFile[] = "1006";
inline constexpr const char kDataFile[] = "20AA";
inline constexpr const char kPublicKeyFile[] = "1003";
inline constexpr const char kPrivateKeyFile[] = "1004";

// Where the public-key text lives in the data file, and how much
// ExportPubKey reads of it.
inline constexpr uint32_t kPublicKeyTextOffset = 10000;
inline constexpr uint8_t kPublicKeyReadLength = 200;

// The read program's request: the offset as 16 bits, high byte first, then
// the byte count.
inline void MakeReadRequest(uint32_t offset, uint8_t length, uint8_t out[3]) {
  out[0] = static_cast<uint8_t>(offset >> 8);
  out[1] = static_cast<uint8_t>(offset);
  out[2] = length;
}

}  // namespace kr460::app

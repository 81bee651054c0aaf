// The key-chained cipher over the 64-byte body of a 65-byte HID report.
//
// Block i (bytes 8i..8i+7 of the body) is DES-encrypted under chain key k_i,
// with k_0 = K and k_{i+1} = (wire block i) XOR K. The host uses DES
// encryption in both directions; the token side uses DES decryption.
#pragma once
#include <cstdint>

namespace kr460 {

inline constexpr int kReportBodySize = 64;

// plain -> wire, for outgoing reports.
void EncipherReportBody(const uint8_t plain[64], uint8_t wire[64], const uint8_t key[8]);
// wire -> plain, for incoming reports.
void DecipherReportBody(const uint8_t wire[64], uint8_t plain[64], const uint8_t key[8]);

}  // namespace kr460

// Single DES (FIPS 46-3), encryption direction only.
#pragma once
#include <cstdint>

namespace kr460 {

// Encrypts one 8-byte block under an 8-byte key. Bit 1 of the standard is the
// most significant bit of byte 0. Parity bits (the low bit of each key byte)
// are ignored. The key schedule is derived on every call; `out` may alias `in`.
void DesEncryptBlock(const uint8_t in[8], uint8_t out[8], const uint8_t key[8]);

}  // namespace kr460

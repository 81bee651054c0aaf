// The raw RSA public-key operation (PKCS #1 RSAEP / RSAVP1, no padding).
#pragma once
#include <cstdint>

namespace kr460 {

// Moduli and exponents are big-endian, right-aligned in 128-byte fields.
struct RsaPublicKeyRecord {
  uint32_t bits;  // modulus length in bits
  uint8_t modulus[128];
  uint8_t exponent[128];
};

// Returned when the input is not below the modulus (or the modulus is zero).
inline constexpr uint32_t kRsaInputOutOfRange = 0x401;

// out := in^e mod n as (bits + 7) / 8 big-endian bytes; *out_len := that size.
// Only the last 132 input bytes are read, of which only as many 32-bit digits
// count as the modulus has. On 0x401 neither `out` nor `*out_len` is touched.
// `out` may be the same buffer as `in`.
uint32_t RsaPublicOperation(uint8_t *out, uint32_t *out_len, const uint8_t *in, uint32_t in_len,
                            const RsaPublicKeyRecord *key);

}  // namespace kr460

// The key-chained report body cipher. Both directions run DES encryption; they
// differ only in which block counts as the wire block for the next chain key.
#include "crypto/report_cipher.h"

#include <cstring>

#include "crypto/des.h"
#include "crypto/wipe.h"

namespace kr460 {
namespace {

constexpr int kBlocks = kReportBodySize / 8;

inline void NextChainKey(uint8_t chain[8], const uint8_t wire_block[8], const uint8_t base[8]) {
  for (int b = 0; b < 8; ++b) chain[b] = static_cast<uint8_t>(wire_block[b] ^ base[b]);
}

}  // namespace

void EncipherReportBody(const uint8_t plain[64], uint8_t wire[64], const uint8_t key[8]) {
  uint8_t base[8], chain[8];
  std::memcpy(base, key, 8);
  std::memcpy(chain, key, 8);
  for (int i = 0; i < kBlocks; ++i) {
    DesEncryptBlock(plain + 8 * i, wire + 8 * i, chain);
    NextChainKey(chain, wire + 8 * i, base);
  }
  SecureWipe(base, sizeof base);
  SecureWipe(chain, sizeof chain);
}

void DecipherReportBody(const uint8_t wire[64], uint8_t plain[64], const uint8_t key[8]) {
  uint8_t base[8], chain[8], next[8];
  std::memcpy(base, key, 8);
  std::memcpy(chain, key, 8);
  for (int i = 0; i < kBlocks; ++i) {
    // The next chain key comes from the incoming block, so take it before the
    // output (which may be the same buffer) overwrites that block.
    NextChainKey(next, wire + 8 * i, base);
    DesEncryptBlock(wire + 8 * i, plain + 8 * i, chain);
    std::memcpy(chain, next, 8);
  }
  SecureWipe(base, sizeof base);
  SecureWipe(chain, sizeof chain);
  SecureWipe(next, sizeof next);
}

}  // namespace kr460

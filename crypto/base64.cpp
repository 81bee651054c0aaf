// Base64 encoding with "\r\n" after every 19 complete groups (76 characters).
#include "crypto/base64.h"

#include <bit>
#include <cstring>

namespace kr460 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kGroupsPerLine = 19;

// Two output characters for every 12-bit half of a group, so that a group of
// three bytes costs two look-ups. Derived from the alphabet above.
struct PairTable {
  char c[4096][2];
};

constexpr PairTable MakePairTable() {
  PairTable t{};
  for (int v = 0; v < 4096; ++v) {
    t.c[v][0] = kAlphabet[v >> 6];
    t.c[v][1] = kAlphabet[v & 0x3F];
  }
  return t;
}

alignas(64) constexpr PairTable kPairs = MakePairTable();

// Two groups (six bytes) at a time: one 8-byte load (the caller makes sure
// that two more bytes may be read), four look-ups, and on little-endian
// machines one 8-byte store.
inline char *EncodeTwoGroups(char *p, const uint8_t *b) {
  // Compilers turn this into one load and a byte swap.
  const uint64_t w = (static_cast<uint64_t>(b[0]) << 56) | (static_cast<uint64_t>(b[1]) << 48) |
                     (static_cast<uint64_t>(b[2]) << 40) | (static_cast<uint64_t>(b[3]) << 32) |
                     (static_cast<uint64_t>(b[4]) << 24) | (static_cast<uint64_t>(b[5]) << 16) |
                     (static_cast<uint64_t>(b[6]) << 8) | b[7];
  const uint64_t v = w >> 16;
  if constexpr (std::endian::native == std::endian::little) {
    uint16_t q[4];
    std::memcpy(&q[0], kPairs.c[v >> 36], 2);
    std::memcpy(&q[1], kPairs.c[(v >> 24) & 0xFFF], 2);
    std::memcpy(&q[2], kPairs.c[(v >> 12) & 0xFFF], 2);
    std::memcpy(&q[3], kPairs.c[v & 0xFFF], 2);
    const uint64_t chars =
        q[0] | (uint64_t{q[1]} << 16) | (uint64_t{q[2]} << 32) | (uint64_t{q[3]} << 48);
    std::memcpy(p, &chars, 8);
  } else {
    std::memcpy(p, kPairs.c[v >> 36], 2);
    std::memcpy(p + 2, kPairs.c[(v >> 24) & 0xFFF], 2);
    std::memcpy(p + 4, kPairs.c[(v >> 12) & 0xFFF], 2);
    std::memcpy(p + 6, kPairs.c[v & 0xFFF], 2);
  }
  return p + 8;
}

inline char *EncodeGroup(char *p, const uint8_t *b) {
  const uint32_t v =
      (static_cast<uint32_t>(b[0]) << 16) | (static_cast<uint32_t>(b[1]) << 8) | b[2];
  std::memcpy(p, kPairs.c[v >> 12], 2);
  std::memcpy(p + 2, kPairs.c[v & 0xFFF], 2);
  return p + 4;
}

}  // namespace

Base64::Base64() : alphabet_(kAlphabet) {}

Base64::~Base64() = default;

std::string Base64::Encode(const uint8_t *data, int32_t length) const {
  if (length <= 0) return {};
  const std::size_t n = static_cast<std::size_t>(length);
  const std::size_t groups = n / 3;
  const std::size_t rest = n - 3 * groups;
  const std::size_t breaks = groups / kGroupsPerLine;
  std::string out(4 * groups + (rest ? 4 : 0) + 2 * breaks, '\0');

  char *p = out.data();
  const uint8_t *b = data;
  const uint8_t *const end = data + n;
  // Full lines: 9 pairs of groups and one group; the 8-byte loads of the
  // pairs stay inside the line.
  for (std::size_t line = 0; line < breaks; ++line) {
    for (int g = 0; g + 1 < kGroupsPerLine; g += 2, b += 6) p = EncodeTwoGroups(p, b);
    p = EncodeGroup(p, b);
    b += 3;
    *p++ = '\r';
    *p++ = '\n';
  }
  // The last, shorter line: pairs while 8 bytes remain, then single groups.
  const uint8_t *const groups_end = data + 3 * groups;
  while (groups_end - b >= 6 && end - b >= 8) {
    p = EncodeTwoGroups(p, b);
    b += 6;
  }
  for (; b < groups_end; b += 3) p = EncodeGroup(p, b);

  // The padded group: never followed by a break of its own.
  if (rest == 1) {
    p[0] = alphabet_[b[0] >> 2];
    p[1] = alphabet_[(b[0] & 0x03) << 4];
    p[2] = '=';
    p[3] = '=';
  } else if (rest == 2) {
    p[0] = alphabet_[b[0] >> 2];
    p[1] = alphabet_[((b[0] & 0x03) << 4) | (b[1] >> 4)];
    p[2] = alphabet_[(b[1] & 0x0F) << 2];
    p[3] = '=';
  }
  return out;
}

}  // namespace kr460

// Base64 encoding with "\r\n" after every 19 complete groups (76 characters).
#include "crypto/base64.h"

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

inline char *EncodeGroup(char *p, const uint8_t *b) {
  const uint32_t v = (static_cast<uint32_t>(b[0]) << 16) | (static_cast<uint32_t>(b[1]) << 8) | b[2];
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
  for (std::size_t line = 0; line < breaks; ++line) {
    for (int g = 0; g < kGroupsPerLine; ++g, b += 3) p = EncodeGroup(p, b);
    *p++ = '\r';
    *p++ = '\n';
  }
  for (std::size_t g = breaks * kGroupsPerLine; g < groups; ++g, b += 3) p = EncodeGroup(p, b);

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

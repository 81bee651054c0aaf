/*
 * Checks the Base64 encoder against OpenSSL's EVP_EncodeBlock, against a table of line layouts and
 * on lengths of zero and below. Both encoders get the same bytes from Data. EVP_EncodeBlock writes
 * no line breaks, so they are either stripped from our text or put into the expected one.
 */
#include "crypto/base64.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <climits>
#include <string>
#include <vector>

namespace kr460 {
namespace {

// 167 is odd, so the bytes run through all 256 values before they repeat: 13, 180, 91 and so on.
std::vector<uint8_t> Data(int length) {
  std::vector<uint8_t> d(static_cast<std::size_t>(length));
  for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<uint8_t>(i * 167 + 13);
  return d;
}

std::string Encode(const std::vector<uint8_t> &d) {
  const Base64 encoder;
  return encoder.Encode(d.data(), static_cast<int32_t>(d.size()));
}

std::string OpensslEncode(const std::vector<uint8_t> &d) {
  // The extra byte is for the NUL that EVP_EncodeBlock writes but does not count: 4 bytes need 9,
  // and the resize leaves 8.
  std::string out(4 * ((d.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()), d.data(),
                                static_cast<int>(d.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string WithoutBreaks(std::string s) {
  std::string out;
  for (char c : s)
    if (c != '\r' && c != '\n') out += c;
  return out;
}

// Every length up to 300 (every byte value occurs), against OpenSSL with the
// line breaks taken out; the breaks themselves are only ever "\r\n".
TEST(Base64, MatchesOpensslApartFromLineBreaks) {
  for (int length = 0; length <= 300; ++length) {
    const std::vector<uint8_t> d = Data(length);
    const std::string text = Encode(d);
    EXPECT_EQ(WithoutBreaks(text), OpensslEncode(d)) << "length " << length;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r') {
        EXPECT_EQ(text.substr(i, 2), "\r\n") << "length " << length;
      } else if (text[i] == '\n') {
        EXPECT_EQ(text[i - 1], '\r') << "length " << length;
      }
    }
  }
}

// The exact layout: the lines' lengths and whether the text ends in a break.
TEST(Base64, LineLayout) {
  struct Case {
    int length;
    std::vector<std::size_t> lines;
    bool trailing_break;
  };
  // A break follows each full 57 bytes, even at the end. 56 bytes also fill 76 characters, but
  // with padding, and get none.
  const Case cases[] = {
      {0, {}, false},
      {1, {4}, false},
      {2, {4}, false},
      {3, {4}, false},
      {56, {76}, false},
      {57, {76}, true},
      {58, {76, 4}, false},
      {114, {76, 76}, true},
      {115, {76, 76, 4}, false},
      {128, {76, 76, 20}, false},
  };
  for (const Case &c : cases) {
    const std::vector<uint8_t> d = Data(c.length);
    const std::string flat = OpensslEncode(d);
    std::string expected;
    std::size_t at = 0;
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      if (i > 0) expected += "\r\n";
      expected += flat.substr(at, c.lines[i]);
      at += c.lines[i];
    }
    if (c.trailing_break) expected += "\r\n";
    // Stops on a wrong table row before the encoder is blamed for it.
    ASSERT_EQ(at, flat.size()) << "case table wrong for length " << c.length;
    EXPECT_EQ(Encode(d), expected) << "length " << c.length;
  }
  // These reach the last two characters of the alphabet, 62 '+' and 63 '/', with both lengths of
  // padding.
  EXPECT_EQ(Encode({0xFF}), "/w==");
  EXPECT_EQ(Encode({0xFB, 0xFF}), "+/8=");
}

TEST(Base64, NonPositiveLengthGivesEmptyText) {
  const Base64 encoder;
  const uint8_t byte = 0x41;
  for (int32_t length : {0, -1, -3, INT32_MIN})
    EXPECT_EQ(encoder.Encode(&byte, length), "") << length;
}

}  // namespace
}  // namespace kr460

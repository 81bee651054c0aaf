// The crypto against published vectors (NIST SP 800-17, FIPS 180-2 and the
// CAVP SHA-256 file, RFC 4231) and against vectors
// that OpenSSL made (tests/vectors, see openssl_vectors.h). Built on every
// form, OpenSSL or not, so both forms are held to the same results.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/base64.h"
#include "crypto/des.h"
#include "crypto/hmac_sha256.h"
#include "crypto/report_cipher.h"
#include "crypto/rsa_public.h"
#include "crypto/sha256.h"

namespace kr460 {
namespace {

using Bytes = std::vector<uint8_t>;
using Row = std::vector<std::string>;

// The rows of a vector file: tab- or blank-separated fields, "#" comments.
std::vector<Row> ReadRows(const std::string &dir, const std::string &name) {
  const std::string path = dir + "/" + name;
  std::ifstream file(path, std::ios::binary);
  // A missing file fails here but the test goes on with no rows, so its loop checks nothing; the
  // row counts at the end of the tests fail as well.
  EXPECT_TRUE(file) << path;
  std::vector<Row> rows;
  for (std::string line; std::getline(file, line);) {
    // Binary mode keeps the carriage return of a CRLF file, so it is removed here on every
    // platform.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    Row row;
    // Any run of blanks separates fields, so an empty field would vanish and shift the ones after
    // it. That is why the files write "-" for empty.
    for (std::string f; fields >> f;) row.push_back(f);
    rows.push_back(row);
  }
  return rows;
}

// "-" is empty.
Bytes FromHex(const std::string &hex) {
  Bytes b;
  if (hex == "-") return b;
  // Takes whole digit pairs and ignores an odd last digit; callers with odd-length numbers must
  // pad first, as ToField does.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    b.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return b;
}

// A hex number right-aligned in a 128-byte record field.
void ToField(const std::string &hex, uint8_t field[128]) {
  // An exponent "10001" becomes "010001" and ends up as 01 00 01 in the last three bytes of the
  // field.
  const std::string even = hex.size() % 2 ? "0" + hex : hex;
  const Bytes b = FromHex(even);
  // A fatal failure only leaves this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop
  // the test too.
  ASSERT_LE(b.size(), 128u);
  std::memset(field, 0, 128);
  std::memcpy(field + 128 - b.size(), b.data(), b.size());
}

TEST(Des, NistKnownAnswerVectors) {
  const std::vector<Row> rows = ReadRows(KR460_VECTORS_DIR, "des-sp800-17.tsv");
  for (const Row &r : rows) {
    // The fields are key, plaintext and ciphertext; a fourth, when present, only labels the
    // failure message.
    ASSERT_GE(r.size(), 3u);
    const Bytes key = FromHex(r[0]), plain = FromHex(r[1]);
    uint8_t out[8];
    DesEncryptBlock(plain.data(), out, key.data());
    EXPECT_EQ(Bytes(out, out + 8), FromHex(r[2])) << "row " << (r.size() > 3 ? r[3] : r[0]);
  }
  EXPECT_GT(rows.size(), 100u) << "the vector file looks truncated";
}

TEST(Des, MatchesOpensslVectors) {
  const std::vector<Row> rows = ReadRows(KR460_TEST_VECTORS_DIR, "openssl-des.tsv");
  for (const Row &r : rows) {
    ASSERT_EQ(r.size(), 3u);
    const Bytes key = FromHex(r[0]), plain = FromHex(r[1]);
    uint8_t out[8];
    DesEncryptBlock(plain.data(), out, key.data());
    ASSERT_EQ(Bytes(out, out + 8), FromHex(r[2])) << "key " << r[0] << " block " << r[1];
  }
  // The exact count makes a shortened or empty file fail, where the loop alone would pass.
  EXPECT_EQ(rows.size(), 1000u);
}

TEST(ReportCipher, MatchesOpensslVectors) {
  const std::vector<Row> rows = ReadRows(KR460_TEST_VECTORS_DIR, "openssl-report-cipher.tsv");
  for (const Row &r : rows) {
    ASSERT_EQ(r.size(), 5u);
    const Bytes key = FromHex(r[0]), body = FromHex(r[1]);
    uint8_t out[64];
    // Both directions start from the same body and have their own expected bytes, so an error that
    // cancels out in a round trip still shows.
    EncipherReportBody(body.data(), out, key.data());
    EXPECT_EQ(Bytes(out, out + 64), FromHex(r[2])) << "enciphering, key " << r[0];
    DecipherReportBody(body.data(), out, key.data());
    EXPECT_EQ(Bytes(out, out + 64), FromHex(r[3])) << "deciphering, key " << r[0];
    // What a token enciphers with DES decryption comes back as the body.
    DecipherReportBody(FromHex(r[4]).data(), out, key.data());
    EXPECT_EQ(Bytes(out, out + 64), body) << "a token's answer, key " << r[0];
  }
  EXPECT_EQ(rows.size(), 100u);
}

// Each row holds the record's bit count, modulus, exponent, input, expected return code in hex,
// and expected output. Refusals are listed beside successes, so the return code decides which
// checks apply.
TEST(RsaPublic, MatchesOpensslVectors) {
  const std::vector<Row> rows = ReadRows(KR460_TEST_VECTORS_DIR, "openssl-rsa.tsv");
  constexpr uint8_t kUntouched = 0xA5;
  int line = 0;
  for (const Row &r : rows) {
    ++line;
    ASSERT_EQ(r.size(), 6u) << "row " << line;
    RsaPublicKeyRecord key{};
    key.bits = static_cast<uint32_t>(std::stoul(r[0]));
    ASSERT_NO_FATAL_FAILURE(ToField(r[1], key.modulus));
    ASSERT_NO_FATAL_FAILURE(ToField(r[2], key.exponent));
    const Bytes in = FromHex(r[3]);
    const uint32_t expected_rc = static_cast<uint32_t>(std::stoul(r[4], nullptr, 16));
    Bytes out(160, kUntouched);
    uint32_t out_len = 0xDEADBEEF;
    const uint32_t rc =
        RsaPublicOperation(out.data(), &out_len, in.data(), static_cast<uint32_t>(in.size()), &key);
    ASSERT_EQ(rc, expected_rc) << "row " << line;
    // A refused row must leave both the length and the whole buffer as they were; its output field
    // has to be present but is not read.
    if (rc != 0) {
      EXPECT_EQ(out_len, 0xDEADBEEFu) << "row " << line;
      EXPECT_EQ(out, Bytes(160, kUntouched)) << "row " << line;
      continue;
    }
    const Bytes expected = FromHex(r[5]);
    // Fatal, because the length bounds the iterator range and the guard loop that follow.
    ASSERT_EQ(out_len, expected.size()) << "row " << line;
    EXPECT_EQ(Bytes(out.begin(), out.begin() + out_len), expected)
        << "row " << line << ": " << key.bits << "-bit record";
    for (std::size_t i = out_len; i < out.size(); ++i)
      ASSERT_EQ(out[i], kUntouched) << "row " << line << " wrote past its result";
  }
  EXPECT_GT(rows.size(), 300u) << "the vector file looks truncated";
}

TEST(Base64, MatchesOpensslVectorsWithTheLineLayout) {
  const std::vector<Row> rows = ReadRows(KR460_TEST_VECTORS_DIR, "openssl-base64.tsv");
  // One encoder serves every row, so a call that left state behind would spoil the next result.
  const Base64 encoder;
  for (const Row &r : rows) {
    ASSERT_EQ(r.size(), 3u);
    const Bytes data = FromHex(r[1]);
    // Ties the decoded bytes to the length listed in the row, so damaged hex is not mistaken for
    // an encoder fault.
    ASSERT_EQ(std::to_string(data.size()), r[0]);
    const std::string flat = r[2] == "-" ? "" : r[2];
    // "\r\n" after every 76 characters made of complete groups.
    const std::size_t complete = 4 * (data.size() / 3);
    std::string expected;
    for (std::size_t at = 0; at < flat.size(); at += 76) {
      expected += flat.substr(at, 76);
      // Padding decides the last break. 57 bytes make 76 characters of complete groups, so a break
      // follows even at the end; 56 bytes also make 76 characters, but only 72 are in complete
      // groups, so none follows.
      if (at + 76 <= complete) expected += "\r\n";
    }
    EXPECT_EQ(encoder.Encode(data.data(), static_cast<int32_t>(data.size())), expected)
        << "length " << data.size();
  }
  EXPECT_GT(rows.size(), 120u);
}

// Each message is also fed in pieces of odd sizes, across block boundaries.
TEST(Sha256, PublishedKnownAnswers) {
  const std::vector<Row> rows = ReadRows(KR460_TEST_VECTORS_DIR, "sha256-fips180.tsv");
  for (const Row &r : rows) {
    ASSERT_GE(r.size(), 3u);
    const std::size_t repeat = std::stoul(r[0]);
    const Bytes piece = FromHex(r[1]);
    Bytes message;
    for (std::size_t i = 0; i < repeat; ++i)
      message.insert(message.end(), piece.begin(), piece.end());
    uint8_t whole[kSha256Size], split[kSha256Size];
    Sha256(message.data(), message.size(), whole);
    Sha256Context ctx;
    Sha256Init(&ctx);
    for (std::size_t at = 0, step = 1; at < message.size(); at += step, step = step * 2 + 1)
      Sha256Update(&ctx, message.data() + at, std::min(step, message.size() - at));
    Sha256Final(&ctx, split);
    EXPECT_EQ(Bytes(whole, whole + kSha256Size), FromHex(r[2])) << r[0] << " x " << r[1];
    EXPECT_EQ(Bytes(split, split + kSha256Size), FromHex(r[2])) << r[0] << " x " << r[1];
  }
  EXPECT_EQ(rows.size(), 6u);
}

TEST(HmacSha256, Rfc4231TestCases) {
  const std::vector<Row> rows = ReadRows(KR460_TEST_VECTORS_DIR, "hmac-sha256-rfc4231.tsv");
  for (const Row &r : rows) {
    ASSERT_GE(r.size(), 3u);
    const Bytes key = FromHex(r[0]), data = FromHex(r[1]), expected = FromHex(r[2]);
    uint8_t mac[kSha256Size];
    HmacSha256(key.data(), key.size(), data.data(), data.size(), mac);
    ASSERT_LE(expected.size(), kSha256Size);
    EXPECT_EQ(Bytes(mac, mac + expected.size()), expected) << "key " << r[0];
    EXPECT_TRUE(ConstantTimeEqual(mac, expected.data(), expected.size()));
  }
  EXPECT_EQ(rows.size(), 7u);
}

}  // namespace
}  // namespace kr460

// A short tour of the crypto the token access library runs on: DES, the
// report body cipher, the RSA public operation with the built-in family key,
// and Base64. Each result is checked against OpenSSL, which plays the token's
// side where the token would compute. Exit status 0 when everything matches.
#include <openssl/bn.h>
#include <openssl/des.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "crypto/base64.h"
#include "crypto/des.h"
#include "crypto/family_key.h"
#include "crypto/report_cipher.h"
#include "crypto/rsa_public.h"

namespace {

// Raised only by Check and read at the end of main, so a mismatch does not stop the parts that
// follow it.
int failures = 0;

void Check(const char *what, bool ok) {
  std::printf("  %-58s %s\n", what, ok ? "ok" : "MISMATCH");
  if (!ok) ++failures;
}

std::string Hex(const uint8_t *p, std::size_t n) {
  std::string s;
  // Two digits and the terminating zero that snprintf writes.
  char buf[3];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02X", p[i]);
    s += buf;
  }
  return s;
}

// The token's side of the report channel: DES decryption under the same
// chain keys (k0 = K, k(i+1) = wire block i XOR K).
void TokenChain(const uint8_t in[64], uint8_t out[64], const uint8_t key[8], bool in_is_wire) {
  DES_cblock chain;
  std::memcpy(chain, key, 8);
  for (int i = 0; i < 8; ++i) {
    DES_key_schedule ks;
    // The unchecked form is needed: a key XORed with a wire block has arbitrary parity bits, and
    // OpenSSL's checked form refuses wrong parity. The session key below already starts with 0x3A,
    // which has four one bits where DES parity wants an odd number.
    DES_set_key_unchecked(&chain, &ks);
    DES_cblock block, result;
    std::memcpy(block, in + 8 * i, 8);
    DES_ecb_encrypt(&block, &result, &ks, DES_DECRYPT);
    std::memcpy(out + 8 * i, result, 8);
    // The chain runs on what travels, whichever side of the DES call that is: the input when the
    // token receives, the output when it answers.
    const uint8_t *wire = in_is_wire ? block : result;
    // The XOR is with the original key, not with the previous chain key, so a block's key depends
    // only on K and the wire block just before it.
    for (int b = 0; b < 8; ++b) chain[b] = static_cast<uint8_t>(wire[b] ^ key[b]);
  }
}

void ShowDes() {
  std::printf("DES (FIPS 46-3)\n");
  const uint8_t key[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
  const uint8_t plain[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  const uint8_t expected[8] = {0x85, 0xE8, 0x13, 0x54, 0x0F, 0x0A, 0xB4, 0x05};
  uint8_t out[8];
  kr460::DesEncryptBlock(plain, out, key);
  std::printf("  key %s  plain %s  ->  %s\n", Hex(key, 8).c_str(), Hex(plain, 8).c_str(),
              Hex(out, 8).c_str());
  Check("the standard's worked example", std::memcmp(out, expected, 8) == 0);
}

void ShowReportBody() {
  std::printf("\nReport body cipher (8 chained DES blocks under a session key)\n");
  const uint8_t session_key[8] = {0x3A, 0x91, 0x5C, 0x07, 0xE4, 0x2B, 0xD8, 0x66};
  // The text takes 41 bytes and the rest stays zero. Blocks 6 and 7 are therefore equal in plain
  // form, but each is enciphered under a key taken from a different wire block.
  uint8_t request[64] = {};
  std::snprintf(reinterpret_cast<char *>(request), sizeof request,
                "PIN check for user 0, then read file 0001");
  uint8_t wire[64], seen_by_token[64];
  kr460::EncipherReportBody(request, wire, session_key);
  TokenChain(wire, seen_by_token, session_key, true);
  std::printf("  request  \"%s\"\n", reinterpret_cast<const char *>(request));
  std::printf("  on the wire %s...\n", Hex(wire, 24).c_str());
  Check("the token (DES decryption, same chain) reads the request",
        std::memcmp(seen_by_token, request, 64) == 0);

  uint8_t response[64] = {};
  std::snprintf(reinterpret_cast<char *>(response), sizeof response,
                "90 00: done, here are 16 bytes of file data");
  uint8_t response_wire[64], received[64];
  // The response is plain here, so the flag is false and the chain follows the output blocks.
  TokenChain(response, response_wire, session_key, false);
  kr460::DecipherReportBody(response_wire, received, session_key);
  std::printf("  response \"%s\"\n", reinterpret_cast<const char *>(received));
  Check("the host deciphers the token's response", std::memcmp(received, response, 64) == 0);
}

void ShowRsa() {
  std::printf("\nRSA public operation with the built-in family key (a simulation key)\n");
  const kr460::RsaPublicKeyRecord &key = kr460::kDefaultFamilyPublicKey;
  const uint8_t in[2] = {0x04, 0x60};
  // RsaPublicOperation writes (bits + 7) / 8 bytes and is not told the buffer's size, so 64 bytes
  // suffice for a key of at most 512 bits.
  uint8_t out[64];
  uint32_t out_len = 0;
  const uint32_t rc = kr460::RsaPublicOperation(out, &out_len, in, sizeof in, &key);
  // The modulus is right-aligned in its 128-byte field, so a 512-bit one starts at byte 64.
  std::printf("  %u-bit modulus %s...\n", key.bits, Hex(key.modulus + 64, 12).c_str());
  std::printf("  0x0460 ^ e mod n = %s...\n", Hex(out, 16).c_str());

  BIGNUM *m = BN_bin2bn(in, sizeof in, nullptr);
  BIGNUM *e = BN_bin2bn(key.exponent, 128, nullptr);
  BIGNUM *n = BN_bin2bn(key.modulus, 128, nullptr);
  BIGNUM *r = BN_new();
  BN_CTX *ctx = BN_CTX_new();
  uint8_t expected[64] = {};
  // BN_bn2binpad fills with zeros on the left, as the fixed-length output under test does, and
  // returns 64 only if the result fits.
  const bool computed = BN_mod_exp(r, m, e, n, ctx) == 1 && BN_bn2binpad(r, expected, 64) == 64;
  Check("64 bytes, as OpenSSL's BN_mod_exp gives them",
        rc == 0 && out_len == 64 && computed && std::memcmp(out, expected, 64) == 0);
  BN_CTX_free(ctx);
  BN_free(r);
  BN_free(n);
  BN_free(e);
  BN_free(m);

  // A marker value: the range check returns before the length is stored, so 12345 must survive the
  // call.
  uint32_t untouched = 12345;
  const uint32_t refused = kr460::RsaPublicOperation(out, &untouched, key.modulus + 64, 64, &key);
  Check("an input equal to the modulus is refused (0x401)",
        refused == kr460::kRsaInputOutOfRange && untouched == 12345);
}

void ShowBase64() {
  std::printf("\nBase64 of 128 bytes (what the controls hand to scripts)\n");
  uint8_t data[128];
  for (int i = 0; i < 128; ++i) data[i] = static_cast<uint8_t>(i * 29 + 7);
  const kr460::Base64 encoder;
  const std::string text = encoder.Encode(data, 128);
  std::string flat;
  std::size_t start = 0;
  bool layout_ok = true;
  // 128 bytes make 43 groups of three, the last one padded, hence 172 characters: 76 + 76 + 20.
  const std::size_t expected_lines[] = {76, 76, 20};
  for (std::size_t line = 0; line < 3; ++line) {
    const std::size_t end = text.find("\r\n", start);
    const std::string part =
        text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // If the text ends early, start equals its size and the remaining parts come out empty, which
    // fails the length test below.
    std::printf("  %2zu | %s\n", part.size(), part.c_str());
    layout_ok = layout_ok && part.size() == expected_lines[line] &&
                (line == 2) == (end == std::string::npos);
    flat += part;
    start = end == std::string::npos ? text.size() : end + 2;
  }
  // EVP_EncodeBlock puts a terminating zero after the 172 characters and leaves it out of its
  // return value. It inserts no line breaks, so the comparison uses the joined lines.
  unsigned char reference[4 * 43 + 1];
  const int n = EVP_EncodeBlock(reference, data, 128);
  Check("lines of 76, 76 and 20 characters, \"\\r\\n\" between", layout_ok && start == text.size());
  Check(
      "the same characters as OpenSSL's EVP_EncodeBlock",
      flat == std::string(reinterpret_cast<const char *>(reference), static_cast<std::size_t>(n)));
}

}  // namespace

int main() {
  ShowDes();
  ShowReportBody();
  ShowRsa();
  ShowBase64();
  std::printf("\n%s\n", failures == 0 ? "All checks match." : "Some checks did not match.");
  // The count itself is not returned, since an exit status keeps only its low 8 bits on POSIX
  // systems and 256 would read as success.
  return failures == 0 ? 0 : 1;
}

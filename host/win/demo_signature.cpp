/*
 * Checks an RSA signature with SHA-256 and PKCS #1 v1.5 padding, where key and signature arrive as
 * Base64 text. SignatureVerifies decodes both, builds a key record around the modulus with a fixed
 * exponent, opens the signature with RsaPublicOperation and tests the padding before it hashes the
 * data and compares digests. Each failing step puts its own reason in why and ends the check.
 */
#include "host/win/demo_signature.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "crypto/rsa_public.h"

namespace kr460::host::win {
namespace {

// SHA-256's DigestInfo before the 32 digest bytes (RFC 8017, section 9.2).
constexpr uint8_t kSha256Info[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                   0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};

int Sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Base64 with line breaks; false for anything else.
bool Decode(const std::string &text, std::vector<uint8_t> *out) {
  out->clear();
  uint32_t bits = 0;
  int have = 0, padding = 0;
  for (char c : text) {
    // Line breaks are skipped wherever they stand, while a character after the first '=' makes the
    // text invalid.
    if (c == '\r' || c == '\n') continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    const int v = Sextet(c);
    if (v < 0 || padding > 0) return false;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    have += 6;
    if (have >= 8) {
      have -= 8;
      // Emits the top 8 of the waiting bits; the cast drops older ones. For "TW" the values 19 and
      // 22 make 1238 with 12 bits waiting, and 1238 >> 4 is 77, the letter M.
      out->push_back(static_cast<uint8_t>(bits >> have));
    }
  }
  // Bits left over at the end are dropped. Empty output counts as failure, which lets the caller
  // read n[0].
  return padding <= 2 && !out->empty();
}

// SHA-256 of `data` through the system's hash provider.
bool Sha256(const std::string &data, uint8_t digest[32]) {
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  // Each step runs just if the one before succeeded, so a handle that was not opened stays null
  // for the cleanup. The digest is valid only on true.
  const bool ok =
      BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
      BCRYPT_SUCCESS(BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0)) &&
      BCRYPT_SUCCESS(BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char *>(data.data())),
                                    static_cast<ULONG>(data.size()), 0)) &&
      BCRYPT_SUCCESS(BCryptFinishHash(hash, digest, 32, 0));
  if (hash != nullptr) BCryptDestroyHash(hash);
  if (alg != nullptr) BCryptCloseAlgorithmProvider(alg, 0);
  return ok;
}

}  // namespace

bool SignatureVerifies(const Value &public_key, const std::string &data, const Value &signature,
                       std::string *why) {
  std::vector<uint8_t> n, s;
  if (public_key.kind != Value::Kind::kString || !Decode(public_key.text, &n) || n.size() > 128) {
    *why = "the exported public key is not Base64 of a modulus";
    return false;
  }
  if (signature.kind != Value::Kind::kString || !Decode(signature.text, &s) ||
      s.size() != n.size()) {
    *why = "the signature is not Base64 of the modulus' length";
    return false;
  }
  RsaPublicKeyRecord key{};
  uint32_t bits = static_cast<uint32_t>(n.size()) * 8;
  // Takes one off for each leading zero bit of the top byte: 128 bytes starting with 0x40 give
  // 1023.
  for (uint8_t top = n[0]; bits > 0 && !(top & 0x80); top = static_cast<uint8_t>(top << 1)) --bits;
  key.bits = bits;
  // The modulus is right-aligned in its 128-byte field: 64 bytes land at offsets 64 to 127.
  std::memcpy(key.modulus + 128 - n.size(), n.data(), n.size());
  key.exponent[125] = 0x01;  // 65537
  key.exponent[127] = 0x01;
  uint8_t block[128];
  uint32_t length = 0;
  if (RsaPublicOperation(block, &length, s.data(), static_cast<uint32_t>(s.size()), &key) != 0) {
    *why = "the signature is not below the modulus";
    return false;
  }
  // 00 01, at least eight FF, 00, the DigestInfo, 32 digest bytes.
  const size_t digest_at = length - 32, info_at = digest_at - sizeof kSha256Info;
  // The length test must come before the block reads, because the offsets above wrap for a short
  // block. With 128 bytes the digest starts at 96, the DigestInfo at 77, and the zero is at 76.
  bool ok = length == n.size() && length >= 11 + sizeof kSha256Info + 32 && block[0] == 0 &&
            block[1] == 1 && block[info_at - 1] == 0 &&
            std::memcmp(block + info_at, kSha256Info, sizeof kSha256Info) == 0;
  // Covers offsets 2 to 75 in that case. At the least length, 62, it covers 2 to 9, the eight
  // required bytes.
  for (size_t i = 2; ok && i + 1 < info_at; ++i) ok = block[i] == 0xFF;
  if (!ok) {
    *why = "the signature does not open to a PKCS #1 v1.5 SHA-256 block under the key";
    return false;
  }
  uint8_t digest[32];
  if (!Sha256(data, digest)) {
    *why = "no SHA-256 from the system's hash provider";
    return false;
  }
  if (std::memcmp(block + digest_at, digest, sizeof digest) != 0) {
    *why = "the signature holds another digest than the signed text's";
    return false;
  }
  return true;
}

}  // namespace kr460::host::win

/*
 * Builds the text of the vector files for DES, the chained report cipher, the RSA public operation
 * and Base64: header lines starting with "#", then one tab-separated row for each case, with
 * OpenSSL giving the answers. The makers that need random input seed their own generator, and
 * every draw moves it on, so adding, removing or moving a draw changes the rows after it. The RSA
 * maker collects its rows in an RsaRows, and a big-number call that fails a Check throws, so no
 * partial text is returned.
 */
#include "tests/crypto/openssl_vectors.h"

#include <openssl/bn.h>
#include <openssl/des.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

namespace kr460::testing {
namespace {

using Bytes = std::vector<uint8_t>;

std::string Hex(const uint8_t *p, std::size_t n) {
  static const char kDigits[] = "0123456789ABCDEF";
  // Keeps the column from being empty, so a row always splits into the same number of fields.
  if (n == 0) return "-";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}
std::string Hex(const Bytes &b) { return Hex(b.data(), b.size()); }

// One draw for each byte, from the top eight of its 32 bits.
Bytes RandomBytes(std::mt19937 &rng, std::size_t n) {
  Bytes b(n);
  for (uint8_t &x : b) x = static_cast<uint8_t>(rng() >> 24);
  return b;
}

void Check(bool ok) {
  if (!ok) throw std::runtime_error("an OpenSSL call failed while making test vectors");
}

// ---- DES and the report body chain ----

void DesBlock(const uint8_t key[8], const uint8_t in[8], uint8_t out[8], int direction) {
  DES_cblock k, i, o;
  std::memcpy(k, key, 8);
  std::memcpy(i, in, 8);
  DES_key_schedule ks;
  // Chain keys are the XOR of data and key, so they can have any parity; the unchecked call takes
  // them as they are.
  DES_set_key_unchecked(&k, &ks);
  DES_ecb_encrypt(&i, &o, &ks, direction);
  std::memcpy(out, o, 8);
}

// The chain on OpenSSL's DES: block i under k_i, k_0 = K, k_{i+1} = wire
// block i XOR K. `wire_is_output` says which side of each block is the wire.
Bytes Chain(const Bytes &in, const Bytes &key, int direction, bool wire_is_output) {
  Bytes out(64);
  uint8_t chain[8];
  std::memcpy(chain, key.data(), 8);
  for (std::size_t i = 0; i < 8; ++i) {
    DesBlock(chain, in.data() + 8 * i, out.data() + 8 * i, direction);
    const uint8_t *wire = wire_is_output ? out.data() + 8 * i : in.data() + 8 * i;
    // The XOR is with the original key, not with the last chain key, so each chain key depends on
    // one wire block only. A wire byte 0x5A and a key byte 0x13 give 0x49.
    for (std::size_t b = 0; b < 8; ++b) chain[b] = static_cast<uint8_t>(wire[b] ^ key[b]);
  }
  return out;
}

// ---- RSA ----

struct BnFree {
  void operator()(BIGNUM *b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
struct CtxFree {
  void operator()(BN_CTX *c) const { BN_CTX_free(c); }
};

Bn NewBn() {
  Bn b(BN_new());
  Check(b != nullptr);
  return b;
}
// Reads the bytes as big-endian; no bytes give zero, which the RSA row with an input of length 0
// relies on.
Bn FromBytes(const Bytes &b) {
  Bn v(BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr));
  Check(v != nullptr);
  return v;
}
Bn Word(unsigned long w) {
  Bn v = NewBn();
  Check(BN_set_word(v.get(), w) == 1);
  return v;
}
Bytes ToBytes(const BIGNUM *v, std::size_t len) {
  Bytes out(len);
  // BN_bn2binpad returns -1 when the value needs more than len bytes, so this throws instead of
  // cutting the number off.
  Check(BN_bn2binpad(v, out.data(), static_cast<int>(len)) == static_cast<int>(len));
  return out;
}
// Minimal big-endian hex ("0" for zero).
std::string BnHex(const BIGNUM *v) {
  // OpenSSL allocates the string, so it is copied and then given back with OPENSSL_free.
  char *h = BN_bn2hex(v);
  Check(h != nullptr);
  std::string s(h);
  OPENSSL_free(h);
  return s;
}

// A `bits`-bit number: top bit set, lowest bit as asked.
Bn RandomOfBits(std::mt19937 &rng, int bits, bool odd) {
  Bytes b = RandomBytes(rng, static_cast<std::size_t>((bits + 7) / 8));
  // The place of the highest bit within the first byte. 500 bits take 63 bytes and give top = 3:
  // the mask 0x0F keeps the low four bits and 0x08 is then set.
  const int top = (bits - 1) % 8;
  b[0] = static_cast<uint8_t>((b[0] & ((2u << top) - 1)) | (1u << top));
  b.back() = static_cast<uint8_t>(odd ? b.back() | 1 : b.back() & 0xFE);
  return FromBytes(b);
}

// A number in [0, n): random bytes, eight more than n has, reduced mod n.
Bn RandomBelow(std::mt19937 &rng, const BIGNUM *n) {
  // The eight extra bytes make the bias of the reduction negligible. A zero n makes BN_mod fail
  // and so throws.
  const Bn wide = FromBytes(RandomBytes(rng, static_cast<std::size_t>(BN_num_bytes(n)) + 8));
  Bn r = NewBn();
  std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
  Check(BN_mod(r.get(), wide.get(), n, ctx.get()) == 1);
  return r;
}

// An exponent of 0 gives 1 mod n, which is 0 when n is 1.
Bn ModExp(const BIGNUM *m, const BIGNUM *e, const BIGNUM *n) {
  Bn r = NewBn();
  std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
  Check(BN_mod_exp(r.get(), m, e, n, ctx.get()) == 1);
  return r;
}

// The first prime from a random odd `bits`-bit start, stepping by 2.
Bn RandomPrime(std::mt19937 &rng, int bits) {
  Bn p = RandomOfBits(rng, bits, true);
  std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
  while (BN_check_prime(p.get(), ctx.get(), nullptr) != 1) Check(BN_add_word(p.get(), 2) == 1);
  return p;
}

// Gathers the rows of the RSA file in the order of the calls. Add writes the answer it is given;
// AddComputed works it out first and then calls Add.
class RsaRows {
 public:
  // One row: the record's bit count, its modulus and exponent, the input
  // bytes, and the result with the output it gives.
  void Add(uint32_t bits, const BIGNUM *n, const BIGNUM *e, const Bytes &in, const Bytes *out) {
    // A null out stands for a refused input: the row gets result 401 and an empty output.
    text_ += std::to_string(bits) + "\t" + BnHex(n) + "\t" + BnHex(e) + "\t" + Hex(in) + "\t" +
             (out != nullptr ? "0\t" + Hex(*out) : "401\t-") + "\n";
  }
  // in^e mod n as the record's (bits + 7) / 8 bytes: zeros in front, or the
  // high bytes cut off, where that differs from the modulus size.
  void AddComputed(uint32_t bits, const BIGNUM *n, const BIGNUM *e, const Bytes &in,
                   const BIGNUM *counted) {
    // The number raised is counted, while the row shows in. They differ where the input has
    // leading bytes that must not be read.
    const Bn r = ModExp(counted, e, n);
    const std::size_t len = (bits + 7) / 8;
    const std::size_t have = static_cast<std::size_t>(BN_num_bytes(r.get()));
    // ToBytes throws on a length that is too short, so a longer result is converted whole and its
    // high bytes are erased after. A 64-byte result under a record of 9 bits keeps its last 2
    // bytes; under 1024 bits it gets 64 zeros in front.
    Bytes out = ToBytes(r.get(), have > len ? have : len);
    out.erase(out.begin(), out.end() - static_cast<long>(len));
    Add(bits, n, e, in, &out);
  }
  const std::string &text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace

std::string OpensslDesVectors() {
  std::string text =
      "# DES encryption (FIPS 46-3) of random blocks under random keys, by OpenSSL's\n"
      "# DES_ecb_encrypt: key, plaintext, ciphertext (hex)\n";
  std::mt19937 rng(46);
  for (int i = 0; i < 1000; ++i) {
    const Bytes key = RandomBytes(rng, 8), plain = RandomBytes(rng, 8);
    uint8_t cipher[8];
    DesBlock(key.data(), plain.data(), cipher, DES_ENCRYPT);
    text += Hex(key) + "\t" + Hex(plain) + "\t" + Hex(cipher, 8) + "\n";
  }
  return text;
}

std::string OpensslReportCipherVectors() {
  std::string text =
      "# The key-chained report body cipher on OpenSSL's DES: key, a 64-byte body, the\n"
      "# host's EncipherReportBody of it, the host's DecipherReportBody of it, and the\n"
      "# wire form a token makes of it with DES decryption (which DecipherReportBody\n"
      "# turns back into the body)\n";
  std::mt19937 rng(64);
  for (int i = 0; i < 100; ++i) {
    const Bytes key = RandomBytes(rng, 8), body = RandomBytes(rng, 64);
    // Three chains over the same body. Encryption with the output as wire is the host sending,
    // with the input as wire the host receiving, and decryption with the output as wire is the
    // token sending.
    text += Hex(key) + "\t" + Hex(body) + "\t" + Hex(Chain(body, key, DES_ENCRYPT, true)) + "\t" +
            Hex(Chain(body, key, DES_ENCRYPT, false)) + "\t" +
            Hex(Chain(body, key, DES_DECRYPT, true)) + "\n";
  }
  return text;
}

std::string OpensslRsaVectors() {
  RsaRows rows;
  std::mt19937 rng(512);

  // Moduli of many sizes, odd (Montgomery) and even (plain reduction), with
  // small, usual, random and full-size exponents, against BN_mod_exp.
  for (int bits : {1, 31, 32, 33, 64, 65, 127, 256, 511, 512, 513, 600, 777, 1000, 1023, 1024}) {
    for (bool odd : {true, false}) {
      // An even number of one bit would be 0, since clearing the low bit clears the top bit too.
      if (bits == 1 && !odd) continue;
      const Bn n = RandomOfBits(rng, bits, odd);
      const std::size_t len = static_cast<std::size_t>((bits + 7) / 8);
      // m must be below n: it then fits in len bytes and the row has a result, not a refusal.
      const auto add = [&](const BIGNUM *e, const BIGNUM *m) {
        const Bytes in = ToBytes(m, len);
        rows.AddComputed(static_cast<uint32_t>(bits), n.get(), e, in, m);
      };
      for (unsigned long w : {0ul, 1ul, 2ul}) add(Word(w).get(), RandomBelow(rng, n.get()).get());
      const Bn three = Word(3), f4 = Word(65537);
      add(three.get(), Word(0).get());
      add(three.get(), RandomBelow(rng, n.get()).get());
      // The one-bit modulus is 1, and an input of 1 is not below it.
      if (bits > 1) add(f4.get(), Word(1).get());
      add(f4.get(), RandomBelow(rng, n.get()).get());
      add(RandomOfBits(rng, 64, false).get(), RandomBelow(rng, n.get()).get());
      // For the one-bit modulus two bits are asked for, which gives the exponent 3.
      const Bn full = RandomOfBits(rng, bits < 2 ? 2 : bits, true);
      for (int t = 0; t < 2; ++t) add(full.get(), RandomBelow(rng, n.get()).get());
    }
  }

  // Moduli and inputs of all-ones and top-bit limbs, where the long
  // division's quotient estimate must be corrected by adding back.
  const char *const division[][2] = {
      {"FFFFFFFFFFFFFFFF7FFFFFFFFFFFFFFF8000000000000001",
       "00000000000000020000000000000000FFFFFFFFFFFFFFFE"},
      {"FFFFFFFFFFFFFFFEFFFFFFFFFFFFFFFF8000000000000001",
       "FFFFFFFFFFFFFFFEFFFFFFFFFFFFFFFE0000000000000002"},
      {"FFFFFFFFFFFFFFFE0000000000000000FFFFFFFFFFFFFFFE",
       "FFFFFFFFFFFFFFFE00000000000000008000000000000000"},
      {"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF8000000000000000",
       "FFFFFFFFFFFFFFFEFFFFFFFFFFFFFFFF0000000000000001"},
  };
  for (const auto &c : division) {
    BIGNUM *raw_n = nullptr, *raw_m = nullptr;
    // BN_hex2bn allocates the number when the pointer is null; the Bn objects on the next line
    // take ownership.
    Check(BN_hex2bn(&raw_n, c[0]) > 0 && BN_hex2bn(&raw_m, c[1]) > 0);
    const Bn n(raw_n), m(raw_m);
    // The 48 hex digits are 24 bytes or 192 bits, and each input is below its modulus, so these
    // rows all have results.
    for (unsigned long w : {3ul, 65537ul})
      rows.AddComputed(192, n.get(), Word(w).get(), ToBytes(m.get(), 24), m.get());
  }

  // RSA key pairs: the public operation undoes OpenSSL's private one.
  for (int bits : {512, 1024}) {
    const Bn p = RandomPrime(rng, bits / 2), q = RandomPrime(rng, bits / 2);
    Bn n = NewBn(), p1 = NewBn(), q1 = NewBn(), phi = NewBn(), d = NewBn();
    std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
    const Bn e = Word(65537);
    Check(BN_mul(n.get(), p.get(), q.get(), ctx.get()) == 1);
    Check(BN_sub(p1.get(), p.get(), BN_value_one()) == 1 &&
          BN_sub(q1.get(), q.get(), BN_value_one()) == 1);
    Check(BN_mul(phi.get(), p1.get(), q1.get(), ctx.get()) == 1);
    // The inverse exists only if e shares no factor with phi; otherwise the call returns null and
    // this throws.
    Check(BN_mod_inverse(d.get(), e.get(), phi.get(), ctx.get()) != nullptr);
    // Measured, because the product of two 256-bit primes can have 511 or 512 bits.
    const uint32_t nbits = static_cast<uint32_t>(BN_num_bits(n.get()));
    const std::size_t len = (nbits + 7) / 8;
    for (int i = 0; i < 6; ++i) {
      const Bn m = RandomBelow(rng, n.get());
      const Bytes plain = ToBytes(m.get(), len);
      // The private operation makes the row's input and the plain number is the expected output,
      // so the answer does not come from the public exponent.
      const Bn s = ModExp(m.get(), d.get(), n.get());
      rows.Add(nbits, n.get(), e.get(), ToBytes(s.get(), len), &plain);
    }
  }

  // Inputs not below the modulus, and a zero modulus, are refused.
  {
    const Bn n = RandomOfBits(rng, 512, true);
    const Bn e = Word(65537);
    Bn n_plus_1 = NewBn(), n_minus_1 = NewBn();
    Check(BN_add(n_plus_1.get(), n.get(), BN_value_one()) == 1);
    Check(BN_sub(n_minus_1.get(), n.get(), BN_value_one()) == 1);
    rows.Add(512, n.get(), e.get(), ToBytes(n.get(), 64), nullptr);
    rows.Add(512, n.get(), e.get(), ToBytes(n_plus_1.get(), 64), nullptr);
    // The greatest input accepted. It equals -1 mod n and the exponent is odd, so the result is n
    // - 1 again.
    rows.AddComputed(512, n.get(), e.get(), ToBytes(n_minus_1.get(), 64), n_minus_1.get());
    const Bn zero = Word(0), three = Word(3);
    for (const Bytes &in : {Bytes{}, Bytes(64, 0), Bytes{1}})
      rows.Add(512, zero.get(), three.get(), in, nullptr);
  }

  // Only the last 132 input bytes are read, and of those only as many
  // 32-bit digits as the modulus has; shorter inputs have leading zeros.
  const int cut[][2] = {{512, 0},   {512, 1},    {512, 63},   {512, 64},   {512, 65},
                        {512, 100}, {512, 133},  {512, 500},  {500, 63},   {500, 64},
                        {500, 70},  {1024, 128}, {1024, 132}, {1024, 133}, {1024, 300}};
  for (const auto &c : cut) {
    const int bits = c[0];
    const std::size_t input_len = static_cast<std::size_t>(c[1]);
    const Bn n = RandomOfBits(rng, bits, true);
    const Bn e = Word(65537);
    // The modulus size rounded up to whole 32-bit digits, in bytes: 500 bits make 16 digits, so 64
    // bytes and not 63.
    const std::size_t counted = 4 * static_cast<std::size_t>((bits + 31) / 32);
    Bytes tail = ToBytes(RandomBelow(rng, n.get()).get(), counted);
    // A short input keeps the low end of the number, which only makes it smaller, so it stays
    // below n.
    if (input_len < counted) tail.erase(tail.begin(), tail.end() - static_cast<long>(input_len));
    // Longer inputs get 0xFF in front: 100 bytes for a 512-bit modulus are 36 of these and 64 that
    // count. Reading any of them would change the number and so the result.
    Bytes in(input_len > tail.size() ? input_len - tail.size() : 0, 0xFF);
    in.insert(in.end(), tail.begin(), tail.end());
    rows.AddComputed(static_cast<uint32_t>(bits), n.get(), e.get(), in, FromBytes(tail).get());
  }

  // The output length follows the record's bit count, even where it
  // disagrees with the modulus.
  {
    const Bn n = RandomOfBits(rng, 512, true);
    const Bn e = Word(3);
    const Bn m = RandomBelow(rng, n.get());
    // 9 bits ask for 2 output bytes, 512 for 64 and 513 for 65, all from the same 512-bit modulus.
    for (uint32_t bits : {1u, 8u, 9u, 256u, 511u, 512u, 513u, 520u, 1024u})
      rows.AddComputed(bits, n.get(), e.get(), ToBytes(m.get(), 64), m.get());
  }

  return "# The RSA public operation (in^e mod n, no padding) by OpenSSL's BN_mod_exp:\n"
         "# record bits, modulus, exponent (hex, big-endian), input bytes, result (0, or\n"
         "# 401 for an input not below the modulus), output bytes; \"-\" is empty\n" +
         rows.text();
}

std::string OpensslBase64Vectors() {
  std::string text =
      "# Base64 (RFC 4648) by OpenSSL's EVP_EncodeBlock, without line breaks: length,\n"
      "# data, encoding; \"-\" is empty\n";
  std::vector<int> lengths;
  for (int n = 0; n <= 120; ++n) lengths.push_back(n);
  // 227 to 229 lie around four lines of 57 bytes, and 255 and 256 around the point where the data
  // starts to repeat.
  for (int n : {150, 200, 227, 228, 229, 255, 256, 300}) lengths.push_back(n);
  for (int length : lengths) {
    Bytes d(static_cast<std::size_t>(length));
    // The same formula as Data in the Base64 test.
    for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<uint8_t>(i * 167 + 13);
    // Room for the NUL that EVP_EncodeBlock adds and does not count; the resize below drops it.
    std::string out(4 * ((d.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()), d.data(),
                                  static_cast<int>(d.size()));
    out.resize(static_cast<std::size_t>(n));
    text += std::to_string(length) + "\t" + Hex(d) + "\t" + (out.empty() ? "-" : out) + "\n";
  }
  return text;
}

}  // namespace kr460::testing

/*
 * Checks RsaPublicOperation against OpenSSL's big-number arithmetic and, for generated keys,
 * against the matching private operation. Most tests draw a modulus and exponent as BIGNUMs, pack
 * them into a record, run the operation over guarded buffers, and compare the bytes with a result
 * computed separately by BN_mod_exp. The others pin down the contract around the arithmetic: which
 * inputs are refused, how input and output lengths are treated, and that one buffer may serve as
 * both. Operands come from OpenSSL's random generator, so a failing value differs from run to run.
 */
#include "crypto/rsa_public.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

namespace kr460 {
namespace {

using Bytes = std::vector<uint8_t>;

struct BnFree {
  void operator()(BIGNUM *b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn NewBn() { return Bn(BN_new()); }

// Reads big-endian bytes, and an empty vector gives zero, which the zero-length input case relies
// on.
Bn FromBytes(const Bytes &b) {
  return Bn(BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr));
}

// Pads with zeros on the left to exactly len bytes. BN_bn2binpad returns -1 when the value needs
// more room, so a len that is too small fails the expectation instead of dropping high bytes.
Bytes ToBytes(const BIGNUM *v, std::size_t len) {
  Bytes out(len);
  EXPECT_EQ(BN_bn2binpad(v, out.data(), static_cast<int>(len)), static_cast<int>(len));
  return out;
}

// The top bit is forced to one, so the number is exactly `bits` bits long and a size under test is
// really reached.
Bn RandomBn(int bits, bool odd) {
  Bn v = NewBn();
  EXPECT_EQ(BN_rand(v.get(), bits, BN_RAND_TOP_ONE, odd ? BN_RAND_BOTTOM_ODD : BN_RAND_BOTTOM_ANY),
            1);
  return v;
}

// A random value in [0, n).
Bn RandomBelow(const BIGNUM *n) {
  Bn v = NewBn();
  EXPECT_EQ(BN_rand_range(v.get(), n), 1);
  return v;
}

// Both numbers sit right-aligned and big-endian in 128-byte fields. The bit count is stored as
// given, not derived from n, so a test can make the two disagree.
RsaPublicKeyRecord MakeRecord(const BIGNUM *n, const BIGNUM *e, uint32_t bits) {
  RsaPublicKeyRecord key{};
  key.bits = bits;
  EXPECT_EQ(BN_bn2binpad(n, key.modulus, 128), 128);
  EXPECT_EQ(BN_bn2binpad(e, key.exponent, 128), 128);
  return key;
}

// What the operation must give: in^e mod n as (bits + 7) / 8 bytes.
Bytes Expected(const BIGNUM *m, const BIGNUM *e, const BIGNUM *n, uint32_t bits) {
  Bn r = NewBn();
  BN_CTX *ctx = BN_CTX_new();
  EXPECT_EQ(BN_mod_exp(r.get(), m, e, n, ctx), 1);
  BN_CTX_free(ctx);
  // Rounds up to whole bytes: a 65-bit modulus gives 9 bytes, a 512-bit one 64.
  return ToBytes(r.get(), (bits + 7) / 8);
}

struct Result {
  uint32_t rc;
  Bytes out;
  uint32_t out_len;
};

// Fill values set before the call, so that a write past the result, or any write on a refusal,
// shows up.
constexpr uint8_t kUntouched = 0xA5;
constexpr uint32_t kUntouchedLen = 0xDEADBEEF;

Result Apply(const Bytes &in, const RsaPublicKeyRecord &key) {
  // The largest result is 128 bytes, so at least 32 guard bytes follow it.
  Result r{0, Bytes(160, kUntouched), kUntouchedLen};
  r.rc = RsaPublicOperation(r.out.data(), &r.out_len, in.data(), static_cast<uint32_t>(in.size()),
                            &key);
  // Only a success is trimmed to its length. After a refusal the caller gets all 160 bytes and can
  // check that none changed; a reported length above 160 is left for the caller's own comparison
  // to catch.
  if (r.rc == 0 && r.out_len <= r.out.size()) {
    for (std::size_t i = r.out_len; i < r.out.size(); ++i)
      EXPECT_EQ(r.out[i], kUntouched) << "wrote past the result";
    r.out.resize(r.out_len);
  }
  return r;
}

Bn Word(unsigned long w) {
  Bn v = NewBn();
  BN_set_word(v.get(), w);
  return v;
}

// Moduli of many sizes, odd (Montgomery) and even (plain reduction), with
// small, usual, random and full-size exponents, against BN_mod_exp.
TEST(RsaPublic, MatchesBnModExp) {
  // Sizes cluster on both sides of 32-bit digit boundaries (31, 32, 33 and 511, 512, 513), and run
  // from a modulus of 1 up to the full 1024-bit field.
  const int sizes[] = {1, 31, 32, 33, 64, 65, 127, 256, 511, 512, 513, 600, 777, 1000, 1023, 1024};
  for (int bits : sizes) {
    for (bool odd : {true, false}) {
      // The only one-bit modulus is 1, so a second pass would repeat the first.
      if (bits == 1 && !odd) continue;
      const Bn n = RandomBn(bits, odd);
      std::vector<Bn> exponents;
      for (unsigned long w : {0ul, 1ul, 2ul, 3ul, 65537ul}) exponents.push_back(Word(w));
      exponents.push_back(RandomBn(64, false));
      // The exponent is as long as the modulus, but at least two bits: with top and bottom bits
      // set, the 1-bit modulus gets exponent 3.
      exponents.push_back(RandomBn(bits < 2 ? 2 : bits, true));
      for (const Bn &e : exponents) {
        const RsaPublicKeyRecord key = MakeRecord(n.get(), e.get(), static_cast<uint32_t>(bits));
        for (int trial = 0; trial < 6; ++trial) {
          // Zero and one come first, then random values. One is not below a modulus of 1 and would
          // be refused, so that size draws a random value instead, which can only be zero.
          const Bn m = trial == 0               ? Word(0)
                       : trial == 1 && bits > 1 ? Word(1)
                                                : RandomBelow(n.get());
          const Bytes in = ToBytes(m.get(), static_cast<std::size_t>((bits + 7) / 8));
          const Result r = Apply(in, key);
          ASSERT_EQ(r.rc, 0u) << bits << " bits";
          ASSERT_EQ(r.out_len, static_cast<uint32_t>((bits + 7) / 8));
          ASSERT_EQ(r.out, Expected(m.get(), e.get(), n.get(), static_cast<uint32_t>(bits)))
              << bits << "-bit " << (odd ? "odd" : "even") << " modulus, exponent "
              << BN_num_bits(e.get()) << " bits, trial " << trial;
        }
      }
    }
  }
}

// Moduli and inputs built from all-ones and top-bit limbs, where the long
// division's quotient estimate is too large and must be corrected by adding
// the divisor back; random values almost never get there.
TEST(RsaPublic, LongDivisionCorrectionCases) {
  struct Case {
    const char *n;
    const char *m;
  };
  // Each number is 48 hex digits, that is 192 bits or six 32-bit digits. Every m must stay below
  // its n, or the operation refuses it before any division result can be compared.
  const Case cases[] = {
      {"FFFFFFFFFFFFFFFF7FFFFFFFFFFFFFFF8000000000000001",
       "00000000000000020000000000000000FFFFFFFFFFFFFFFE"},
      {"FFFFFFFFFFFFFFFEFFFFFFFFFFFFFFFF8000000000000001",
       "FFFFFFFFFFFFFFFEFFFFFFFFFFFFFFFE0000000000000002"},
      {"FFFFFFFFFFFFFFFE0000000000000000FFFFFFFFFFFFFFFE",
       "FFFFFFFFFFFFFFFE00000000000000008000000000000000"},
      {"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF8000000000000000",
       "FFFFFFFFFFFFFFFEFFFFFFFFFFFFFFFF0000000000000001"},
  };
  for (const Case &c : cases) {
    BIGNUM *raw_n = nullptr, *raw_m = nullptr;
    ASSERT_GT(BN_hex2bn(&raw_n, c.n), 0);
    ASSERT_GT(BN_hex2bn(&raw_m, c.m), 0);
    // BN_hex2bn allocated both numbers because the pointers were null; from here the smart
    // pointers free them.
    const Bn n(raw_n), m(raw_m);
    for (unsigned long w : {3ul, 65537ul}) {
      const Bn e = Word(w);
      const Result r = Apply(ToBytes(m.get(), 24), MakeRecord(n.get(), e.get(), 192));
      ASSERT_EQ(r.rc, 0u);
      EXPECT_EQ(r.out, Expected(m.get(), e.get(), n.get(), 192)) << c.n << " e=" << w;
    }
  }
}

// Real RSA keys from OpenSSL: the public operation undoes the private one.
TEST(RsaPublic, UndoesOpensslPrivateOperation) {
  for (int bits : {512, 1024}) {
    EVP_PKEY *pkey = EVP_RSA_gen(static_cast<unsigned>(bits));
    ASSERT_NE(pkey, nullptr);
    // The RSA object and its n and e are borrowed from pkey, so pkey may be freed only after their
    // last use.
    const RSA *rsa = EVP_PKEY_get0_RSA(pkey);
    const RsaPublicKeyRecord key =
        MakeRecord(RSA_get0_n(rsa), RSA_get0_e(rsa), static_cast<uint32_t>(bits));
    const std::size_t len = static_cast<std::size_t>(bits / 8);
    for (int i = 0; i < 20; ++i) {
      const Bn m = RandomBelow(RSA_get0_n(rsa));
      const Bytes plain = ToBytes(m.get(), len);
      Bytes signature(len);
      // Without padding this is the bare private exponentiation. It needs an input of exactly the
      // modulus length whose value is below n, hence RandomBelow and the fixed len.
      ASSERT_EQ(RSA_private_encrypt(static_cast<int>(len), plain.data(), signature.data(),
                                    const_cast<RSA *>(rsa), RSA_NO_PADDING),
                static_cast<int>(len));
      const Result r = Apply(signature, key);
      ASSERT_EQ(r.rc, 0u);
      EXPECT_EQ(r.out, plain);
    }
    EVP_PKEY_free(pkey);
  }
}

TEST(RsaPublic, InputNotBelowModulusIsRefusedAndLeavesOutputAlone) {
  const Bn n = RandomBn(512, true);
  const RsaPublicKeyRecord key = MakeRecord(n.get(), Word(65537).get(), 512);

  Bn n_minus_1 = NewBn(), n_plus_1 = NewBn();
  BN_sub(n_minus_1.get(), n.get(), BN_value_one());
  BN_add(n_plus_1.get(), n.get(), BN_value_one());
  // The modulus itself is the smallest value to refuse; n - 1, tried below, is the largest to
  // accept.
  for (const BIGNUM *m : {n.get(), n_plus_1.get()}) {
    const Result r = Apply(ToBytes(m, 64), key);
    EXPECT_EQ(r.rc, kRsaInputOutOfRange);
    EXPECT_EQ(r.out_len, kUntouchedLen);
    EXPECT_EQ(r.out, Bytes(160, kUntouched));
  }
  const Result ok = Apply(ToBytes(n_minus_1.get(), 64), key);
  ASSERT_EQ(ok.rc, 0u);
  EXPECT_EQ(ok.out, Expected(n_minus_1.get(), Word(65537).get(), n.get(), 512));

  // A zero modulus admits no input at all.
  RsaPublicKeyRecord zero{};
  zero.bits = 512;
  zero.exponent[127] = 3;
  // Even an empty input or 64 zero bytes, both the number zero, is not below a zero modulus.
  for (const Bytes &in : {Bytes{}, Bytes(64, 0), Bytes{1}}) {
    const Result r = Apply(in, zero);
    EXPECT_EQ(r.rc, kRsaInputOutOfRange);
    EXPECT_EQ(r.out_len, kUntouchedLen);
  }
}

// Only the last 132 bytes are read, and of those only as many 32-bit digits
// as the modulus has; shorter inputs are numbers with leading zeros.
TEST(RsaPublic, InputIsCutToTheModulusDigits) {
  std::mt19937 rng(11);
  struct Case {
    int modulus_bits;
    std::size_t input_len;
  };
  const Case cases[] = {
      {512, 0},   {512, 1},    {512, 63},   {512, 64},   {512, 65},
      {512, 100}, {512, 133},  {512, 500},  {500, 63},   {500, 64},
      {500, 70},  {1024, 128}, {1024, 132}, {1024, 133}, {1024, 300},
  };
  for (const Case &c : cases) {
    const Bn n = RandomBn(c.modulus_bits, true);
    const Bn e = Word(65537);
    const RsaPublicKeyRecord key =
        MakeRecord(n.get(), e.get(), static_cast<uint32_t>(c.modulus_bits));
    // Whole digits count, not whole bytes of the modulus: 500 bits round up to 16 digits, or 64
    // bytes, though the modulus fits in 63.
    const std::size_t counted = 4 * static_cast<std::size_t>((c.modulus_bits + 31) / 32);

    // The counted tail: a value below n, as long as the input allows.
    const Bn m = RandomBelow(n.get());
    Bytes tail = ToBytes(m.get(), counted);
    // Dropping leading bytes can only make the value smaller, so it stays below n and must still
    // be accepted.
    if (c.input_len < counted)
      tail.erase(tail.begin(), tail.end() - static_cast<long>(c.input_len));
    // Leading bytes beyond the counted digits are all ones: they must not count.
    Bytes in(c.input_len > tail.size() ? c.input_len - tail.size() : 0, 0xFF);
    // For 512 bits and 100 input bytes, 36 bytes of 0xFF precede the 64 that count.
    in.insert(in.end(), tail.begin(), tail.end());
    ASSERT_EQ(in.size(), c.input_len);

    const Result r = Apply(in, key);
    ASSERT_EQ(r.rc, 0u) << c.modulus_bits << " bits, " << c.input_len << " bytes";
    EXPECT_EQ(r.out, Expected(FromBytes(tail).get(), e.get(), n.get(),
                              static_cast<uint32_t>(c.modulus_bits)))
        << c.modulus_bits << " bits, " << c.input_len << " bytes";
  }
}

// The output length follows the record's bit count, even where it disagrees
// with the modulus: zeros in front, or the high bytes cut off.
TEST(RsaPublic, OutputLengthFollowsTheRecordBits) {
  const Bn n = RandomBn(512, true);
  const Bn e = Word(3);
  const Bn m = RandomBelow(n.get());
  const Bytes full = Expected(m.get(), e.get(), n.get(), 512);
  for (uint32_t bits : {1u, 8u, 9u, 256u, 511u, 512u, 513u, 520u, 1024u}) {
    const Result r = Apply(ToBytes(m.get(), 64), MakeRecord(n.get(), e.get(), bits));
    ASSERT_EQ(r.rc, 0u);
    const std::size_t len = (bits + 7) / 8;
    ASSERT_EQ(r.out_len, len) << bits;
    // With 9 bits the last 2 bytes of the full result remain; with 520 bits one zero byte precedes
    // all 64.
    Bytes expected = len >= 64 ? Bytes(len - 64, 0) : Bytes{};
    expected.insert(expected.end(), full.end() - static_cast<long>(std::min<std::size_t>(len, 64)),
                    full.end());
    EXPECT_EQ(r.out, expected) << bits;
  }
}

// Calls the operation directly because Apply keeps input and output apart. Input must be fully
// consumed before the result overwrites it.
TEST(RsaPublic, WorksInPlace) {
  const Bn n = RandomBn(512, true);
  const Bn e = Word(65537);
  const RsaPublicKeyRecord key = MakeRecord(n.get(), e.get(), 512);
  const Bn m = RandomBelow(n.get());
  Bytes buf = ToBytes(m.get(), 64);
  uint32_t len = 0;
  ASSERT_EQ(RsaPublicOperation(buf.data(), &len, buf.data(), 64, &key), 0u);
  EXPECT_EQ(len, 64u);
  EXPECT_EQ(buf, Expected(m.get(), e.get(), n.get(), 512));
}

}  // namespace
}  // namespace kr460

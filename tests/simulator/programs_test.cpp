// The on-token programs and key generation on an issued token, checked
// against OpenSSL.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include "tests/simulator/sim_fixture.h"

namespace simtest {
namespace {

// Request data for command 0x46: two file identifiers, low byte first (0x1003 and 0x1004), then
// size code 2 for 1024 bits, exponent length 4 and the exponent 00 01 00 01, which is 65537. Tests
// copy it and change single bytes.
const Bytes kGen1024 = {0x03, 0x10, 0x04, 0x10, 0x02, 0x04, 0x00, 0x01, 0x00, 0x01};

// An OpenSSL public key from a modulus and exponent 65537.
EVP_PKEY* PublicKey(const Bytes& modulus) {
  OSSL_PARAM_BLD* b = OSSL_PARAM_BLD_new();
  BIGNUM* n = BN_bin2bn(modulus.data(), static_cast<int>(modulus.size()), nullptr);
  BIGNUM* e = BN_new();
  BN_set_word(e, 65537);
  OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_RSA_N, n);
  OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_RSA_E, e);
  // The builder refers to the BIGNUMs until this call copies them into params, so n and e may be
  // freed only afterwards.
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(b);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  // Stays null when the import fails, which is what callers test for. On success the caller owns
  // the key and must free it.
  EVP_PKEY* key = nullptr;
  EVP_PKEY_fromdata_init(ctx);
  EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(b);
  BN_free(n);
  BN_free(e);
  return key;
}

// Applies the bare RSA public operation. Without padding the input must be exactly as long as the
// modulus and numerically below it, so the output can take the size of the input.
Bytes RawPublic(EVP_PKEY* k, const Bytes& in) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, k, nullptr);
  EVP_PKEY_encrypt_init(ctx);
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING);
  Bytes out(in.size());
  std::size_t len = out.size();
  EXPECT_EQ(EVP_PKEY_encrypt(ctx, out.data(), &len, in.data(), in.size()), 1);
  EVP_PKEY_CTX_free(ctx);
  return out;
}

// No padding mode is set, so OpenSSL uses its RSA default, PKCS#1 v1.5, and the token's signatures
// have to match that.
bool VerifySha256(EVP_PKEY* k, const Bytes& data, const Bytes& sig) {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  bool ok = EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, k) == 1 &&
            EVP_DigestVerify(md, sig.data(), sig.size(), data.data(), data.size()) == 1;
  EVP_MD_CTX_free(md);
  return ok;
}

// Two-key triple DES in ECB mode: the key is 16 bytes and the input must be a multiple of 8 bytes,
// because no final call is made to handle a remainder.
Bytes Tdes(const Bytes& key, const Bytes& in, bool enc) {
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(c, EVP_des_ede_ecb(), nullptr, key.data(), nullptr, enc ? 1 : 0);
  // With padding left on, a decryption would hold back its last block until a final call.
  EVP_CIPHER_CTX_set_padding(c, 0);
  Bytes out(in.size());
  int len = 0;
  EVP_CipherUpdate(c, out.data(), &len, in.data(), static_cast<int>(in.size()));
  EVP_CIPHER_CTX_free(c);
  return out;
}

class ProgramsTest : public SimTest {
 protected:
  // A fatal failure here keeps the test body from running, so each test may rely on an issued
  // token with the user already verified.
  void SetUp() override {
    SimTest::SetUp();
    Issue(*client);
    ASSERT_EQ(VerifyUser(*client), 0x9000);
  }
  // The program identifier travels low byte first in P1 and P2: 0xA082 becomes P1 0x82 and P2
  // 0xA0.
  Answer Run(std::uint16_t id, const Bytes& in) {
    return client->Cmd(0xCF, static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8), in);
  }
  Bytes GenerateModulus() {
    Answer a = client->Cmd(0x46, 0, 0, kGen1024);
    EXPECT_EQ(a.sw, 0x9000);
    EXPECT_EQ(a.data.size(), 140u + 340u);
    // Skips the 4-byte header and takes the 128 modulus bytes. The 8-byte exponent field and the
    // 340-byte private blob after them are left out.
    return Bytes(a.data.begin() + 4, a.data.begin() + 132);
  }
};

TEST_F(ProgramsTest, KeyGenerationBlobs) {
  struct Case {
    std::uint8_t code;
    std::size_t pub, priv;
  };
  // A public blob is 4 header bytes, the modulus and 8 exponent bytes, so a 64-byte modulus gives
  // 76. The private sizes follow 2.5 times the modulus plus 20: 128 bytes give 340.
  for (auto c : {Case{1, 76, 180}, Case{2, 140, 340}, Case{4, 268, 660}}) {
    SCOPED_TRACE(c.code);
    Bytes gen = kGen1024;
    gen[4] = c.code;
    Answer a = client->Cmd(0x46, 0, 0, gen);
    ASSERT_EQ(a.sw, 0x9000);
    ASSERT_EQ(a.data.size(), c.pub + c.priv);
    const std::size_t n = c.pub - 12;
    EXPECT_EQ(a.data[0], 0x01);
    EXPECT_EQ(a.data[1], c.code);
    // The header holds the key length in bits, high byte first: 04 00 is 1024, and divided by 8
    // that is the 128 modulus bytes.
    EXPECT_EQ((a.data[2] << 8 | a.data[3]) / 8, static_cast<int>(n));
    EXPECT_GE(a.data[4], 0x80);  // the modulus has its top bit set
    // The exponent comes back widened to eight big-endian bytes, although the request gave it in
    // four.
    EXPECT_EQ(Bytes(a.data.begin() + static_cast<std::ptrdiff_t>(4 + n),
                    a.data.begin() + static_cast<std::ptrdiff_t>(c.pub)),
              (Bytes{0, 0, 0, 0, 0, 1, 0, 1}));
    EXPECT_EQ(a.data[c.pub], 0x02);
    // The private blob names the files and holds no key material.
    EXPECT_EQ(Bytes(a.data.begin() + static_cast<std::ptrdiff_t>(c.pub + 4),
                    a.data.begin() + static_cast<std::ptrdiff_t>(c.pub + 12)),
              (Bytes{0x03, 0x10, 0x04, 0x10, 0x00, 0x01, 0x00, 0x01}));
    EXPECT_TRUE(std::all_of(a.data.begin() + static_cast<std::ptrdiff_t>(c.pub + 12), a.data.end(),
                            [](std::uint8_t b) { return b == 0; }));
  }
  // The key files carry their own kind; the host cannot overwrite them.
  Answer info = client->Cmd(0xCE, 0x04, 0x10, {});
  EXPECT_EQ(info.data.at(2), 3);
  EXPECT_EQ(client->Cmd(0xD6, 0x04, 0x10, {0, 0, 1, 0, 0}).sw, 0x6981);

  struct Bad {
    const char* what;
    std::size_t byte;
    std::uint8_t value;
  };
  // Each case spoils one byte of a good request. Writing 0x04 at byte 0 turns identifier 0x1003
  // into 0x1004, the same as the second one; 0x00 at byte 9 makes the exponent 65536.
  for (auto b : {Bad{"size code 3", 4, 3}, Bad{"exponent length 3", 5, 3},
                 Bad{"even exponent", 9, 0x00}, Bad{"one file for both", 0, 0x04}}) {
    SCOPED_TRACE(b.what);
    Bytes gen = kGen1024;
    gen[b.byte] = b.value;
    EXPECT_EQ(client->Cmd(0x46, 0, 0, gen).sw, 0x6A80);
  }
}

TEST_F(ProgramsTest, RsaProgramsAgreeWithOpenSsl) {
  EXPECT_EQ(Run(0x0003, Bytes(128, 0)).sw, 0x6A82);  // no key pair yet
  Bytes mod = GenerateModulus();
  EVP_PKEY* pub = PublicKey(mod);
  ASSERT_NE(pub, nullptr);

  // The leading zero byte keeps the block below the modulus, whose top bit is set, so the raw
  // operation accepts it.
  Bytes block(128, 0);
  block[1] = 3, block[2] = 'a', block[3] = 'b', block[4] = 'c';
  Answer enc = Run(0x0003, block);
  ASSERT_EQ(enc.sw, 0x9000);
  EXPECT_EQ(enc.data, RawPublic(pub, block));
  Answer dec = Run(0x0004, enc.data);
  ASSERT_EQ(dec.sw, 0x9000);
  EXPECT_EQ(dec.data, block);
  EXPECT_EQ(Run(0x0004, Bytes(64, 1)).sw, 0x6A87);
  EXPECT_EQ(Run(0x0004, Bytes(128, 0xFF)).sw, 0x6A80);  // not below the modulus

  // Covers empty input and the longest accepted input, 255 bytes; the 256-byte run after the loop
  // must be refused.
  for (const Bytes& data : {Bytes{}, FromText("hello"), Bytes(255, 0x5A)}) {
    Answer sig = Run(0xA082, data);
    ASSERT_EQ(sig.sw, 0x9000);
    EXPECT_EQ(sig.data.size(), 128u);
    EXPECT_TRUE(VerifySha256(pub, data, sig.data));
  }
  EXPECT_EQ(Run(0xA082, Bytes(256, 0)).sw, 0x6A87);
  EVP_PKEY_free(pub);
}

TEST_F(ProgramsTest, TripleDesProgramsUseTheKeyFile) {
  const Bytes key = FromText("0123456789ABCDEF");
  ASSERT_EQ(VerifyDev(*client), 0x9000);
  // The write request is two zero bytes, the length 16 low byte first, and then the 16 key bytes,
  // 20 in all.
  Bytes upd(20, 0);
  upd[2] = 0x10;
  std::copy(key.begin(), key.end(), upd.begin() + 4);
  ASSERT_EQ(client->Cmd(0xD6, 0x06, 0x10, upd).sw, 0x9000);

  Bytes text(256);
  // Counting bytes make all 32 blocks differ, so a swapped or repeated block would show up in the
  // comparison.
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<std::uint8_t>(i);
  Answer enc = Run(0x0005, text);
  ASSERT_EQ(enc.sw, 0x9000);
  EXPECT_EQ(enc.data, Tdes(key, text, true));
  Answer dec = Run(0x0006, enc.data);
  ASSERT_EQ(dec.sw, 0x9000);
  EXPECT_EQ(dec.data, text);
  EXPECT_EQ(Run(0x0005, Bytes(13, 0)).sw, 0x6A87);
  // 1024 bytes in would give 1024 bytes out: more than an answer holds.
  EXPECT_EQ(Run(0x0005, Bytes(1024, 0)).sw, 0x6A87);
  // 1016 is the next multiple of 8 below 1024, so these two runs bracket the size limit.
  EXPECT_EQ(Run(0x0005, Bytes(1016, 0)).data.size(), 1016u);
}

TEST_F(ProgramsTest, ReadProgramAndRunErrors) {
  // The input is a two-byte offset, high byte first, and a count: 0x27FE is 10238, so only 2 of
  // the 255 requested bytes exist and the answer is cut short.
  Answer a = Run(0x0001, {0x27, 0xFE, 0xFF});  // 255 bytes from 10238 of 10240
  ASSERT_EQ(a.sw, 0x9000);
  EXPECT_EQ(a.data.size(), 2u);
  // Offset 0x2801 is 10241, already past the end, which is an error rather than an empty answer.
  EXPECT_EQ(Run(0x0001, {0x28, 0x01, 0x01}).sw, 0x6700);
  EXPECT_EQ(Run(0x0001, {0x00, 0x00}).sw, 0x6A87);

  ASSERT_EQ(VerifyDev(*client), 0x9000);
  Load(*client, 0x0007, 0, FromText("not a program image"));
  struct Case {
    std::uint16_t id;
    std::uint16_t sw;
  };
  for (auto c : {Case{0x0007, 0x6581}, Case{0x20AA, 0x6981}, Case{0x0002, 0x6A82}}) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(Run(c.id, {}).sw, c.sw);
  }
  // A program image runs under any identifier: it names its program.
  Load(*client, 0x0009, 0, ReadDisk(dir.path() / "issuing" / "0001.bin"));
  EXPECT_EQ(Run(0x0009, {0x00, 0x00, 0x04}).data, Bytes(4, 0));
}

}  // namespace
}  // namespace simtest

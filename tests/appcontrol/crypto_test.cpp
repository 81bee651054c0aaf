// SetTDESKey, TDESEncrypt, TDESDecrypt, RSAEncrypt, RSADecrypt, GenRSAKey,
// Sign and ExportPubKey: exact program inputs, round trips through the
// token's programs, and OpenSSL checks of what came back.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "tests/appcontrol/openssl_ref.h"
#include "tests/appcontrol/sim_fixture.h"

namespace kr460::apptest {
namespace {

const std::string kKey = "0123456789abcdef";

class Crypto : public SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    AddToken();
    OpenVerified(true, true);
  }
  std::vector<std::vector<uint8_t>> Programs() const { return DataOf(kInsRunProgram); }
  // Generates a key pair and gives its modulus.
  std::vector<uint8_t> NewKeyPair() {
    EXPECT_EQ(app_->GenRSAKey(), 0);
    auto text = app_->ExportPubKey(kUserPin);
    EXPECT_TRUE(text);
    ClearLog();
    return Base64Decode(text.value_or(""));
  }
};

TEST_F(Crypto, SetTdesKeyStoresSixteenBytes) {
  ASSERT_EQ(app_->SetTDESKey(kKey + "WXYZ"), 0);
  const auto writes = DataOf(kInsUpdateFile);
  ASSERT_EQ(writes.size(), 1u);
  std::vector<uint8_t> expected = {0, 0, 16, 0};
  expected.insert(expected.end(), kKey.begin(), kKey.end());
  EXPECT_EQ(writes[0], expected);
  ClearLog();
  EXPECT_EQ(app_->SetTDESKey(kKey.substr(0, 15)), -9) << "a short key takes nothing from beyond it";
  const KR460App::Text null_key;
  EXPECT_EQ(app_->SetTDESKey(null_key), -4);
  EXPECT_TRUE(Log().empty());
  ASSERT_EQ(app_->Open(), 0);
  EXPECT_EQ(app_->SetTDESKey(kKey), -11);
}

TEST_F(Crypto, TdesEncryptPaddingAndResult) {
  ASSERT_EQ(app_->SetTDESKey(kKey), 0);
  const std::vector<uint8_t> key(kKey.begin(), kKey.end());
  struct Case {
    size_t length;
    size_t n;
  };
  const Case cases[] = {{0, 128}, {127, 128}, {128, 256}, {895, 896}};
  for (const Case &c : cases) {
    ClearLog();
    const std::string text(c.length, 't');
    auto hex = app_->TDESEncrypt(text);
    ASSERT_TRUE(hex) << c.length;
    std::vector<uint8_t> input(text.begin(), text.end());
    input.resize(c.n, static_cast<uint8_t>(c.n - c.length));
    ASSERT_EQ(Programs(), std::vector<std::vector<uint8_t>>{input}) << c.length;
    EXPECT_EQ(FromHex(*hex), Tdes2Ecb(key, input, true)) << c.length;
    EXPECT_EQ(hex->size(), 2 * c.n);
    EXPECT_EQ(app_->TDESDecrypt(*hex), text) << c.length;
  }
  ClearLog();
  EXPECT_FALSE(app_->TDESEncrypt(std::string(896, 't'))) << "beyond the program size limit";
  EXPECT_FALSE(app_->TDESEncrypt(std::nullopt));
  EXPECT_TRUE(Log().empty());
}

TEST_F(Crypto, TdesDecryptInputsAndPadCount) {
  ASSERT_EQ(app_->SetTDESKey(kKey), 0);
  const std::vector<uint8_t> key(kKey.begin(), kKey.end());
  // Lower-case hex is accepted.
  auto hex = app_->TDESEncrypt("secret");
  ASSERT_TRUE(hex);
  std::string lower = *hex;
  for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(app_->TDESDecrypt(lower), "secret");

  // A 64-byte block whose last plain byte is the pad count p.
  auto cipher_for_pad = [&](uint8_t p) {
    std::vector<uint8_t> plain(64, 'x');
    plain[63] = p;
    return ToHex(Tdes2Ecb(key, plain, true));
  };
  ClearLog();
  EXPECT_EQ(app_->TDESDecrypt(cipher_for_pad(4)), std::string(60, 'x'));
  EXPECT_EQ(Programs().at(0).size(), 64u) << "128 hex digits send 64 bytes";
  EXPECT_EQ(app_->TDESDecrypt(cipher_for_pad(64)), "");
  EXPECT_FALSE(app_->TDESDecrypt(cipher_for_pad(65))) << "a pad count beyond the reply";
  EXPECT_FALSE(app_->TDESDecrypt(cipher_for_pad(0xFF)));

  ClearLog();
  const std::optional<std::string> refused[] = {std::nullopt, "", std::string(64, '0'),
                                                std::string(130, '0'), std::string(2048, '0')};
  for (const auto &t : refused) EXPECT_FALSE(app_->TDESDecrypt(t)) << t.value_or("(null)").size();
  EXPECT_TRUE(Log().empty());
  EXPECT_TRUE(app_->TDESDecrypt(std::string(1920, '0'))) << "960 bytes still fit";
}

TEST_F(Crypto, RsaBlockLayoutAndRoundTrip) {
  const auto modulus = NewKeyPair();
  ASSERT_EQ(modulus.size(), 128u);
  for (size_t length : {size_t{0}, size_t{3}, size_t{126}}) {
    ClearLog();
    const std::string text(length, 'r');
    auto hex = app_->RSAEncrypt(text);
    ASSERT_TRUE(hex) << length;
    std::vector<uint8_t> block(128, 0);
    block[1] = static_cast<uint8_t>(length);
    std::copy(text.begin(), text.end(), block.begin() + 2);
    ASSERT_EQ(Programs(), std::vector<std::vector<uint8_t>>{block});
    EXPECT_EQ(FromHex(*hex), RsaRawPublic(modulus, block));
    EXPECT_EQ(app_->RSADecrypt(*hex), text);
  }
  ClearLog();
  EXPECT_FALSE(app_->RSAEncrypt(std::string(127, 'r'))) << "no room in one block";
  EXPECT_FALSE(app_->RSADecrypt(std::string(255, '0')));
  EXPECT_FALSE(app_->RSADecrypt(std::string(2048 + 128, '0')));
  EXPECT_FALSE(app_->RSADecrypt(std::nullopt));
  EXPECT_TRUE(Log().empty());
}

TEST_F(Crypto, RsaDecryptRefusesALengthByteBeyondTheBlock) {
  const auto modulus = NewKeyPair();
  std::vector<uint8_t> block(128, 'z');
  block[0] = 0;
  block[1] = 200;
  EXPECT_FALSE(app_->RSADecrypt(ToHex(RsaRawPublic(modulus, block), true)));
  block[1] = 126;
  EXPECT_EQ(app_->RSADecrypt(ToHex(RsaRawPublic(modulus, block), true)), std::string(126, 'z'));
}

TEST_F(Crypto, GenRsaKeyStoresThePublicKeyText) {
  ASSERT_EQ(app_->GenRSAKey(), 0);
  auto text = app_->ExportPubKey(kUserPin);
  ASSERT_TRUE(text);
  ASSERT_EQ(text->size(), 176u);
  EXPECT_EQ(text->substr(76, 2), "\r\n");
  EXPECT_EQ(text->substr(154, 2), "\r\n");
  EXPECT_EQ(text->back(), '=');
  EXPECT_EQ(text->find('='), 175u);
  EXPECT_EQ(Base64Decode(*text).size(), 128u);
  EXPECT_EQ(app_->ReadData(10000, 177), text);
  // A second pair replaces the text.
  ASSERT_EQ(app_->GenRSAKey(), 0);
  EXPECT_NE(app_->ExportPubKey(kUserPin), text);
  ASSERT_EQ(app_->Open(), 0);
  ClearLog();
  EXPECT_EQ(app_->GenRSAKey(), -11);
  EXPECT_TRUE(Log().empty());
}

TEST_F(Crypto, SignVerifiesWithOpenSsl) {
  const auto modulus = NewKeyPair();
  const std::string text = "pay 100 to alice";
  struct Case {
    int32_t length;
    size_t signed_bytes;
  };
  const Case cases[] = {{0, 0}, {5, 5}, {16, 16}, {17, 17}};  // 17: with its zero byte
  for (const Case &c : cases) {
    ClearLog();
    auto sig = app_->Sign(text, c.length);
    ASSERT_TRUE(sig) << c.length;
    EXPECT_EQ(sig->size(), 176u);
    std::vector<uint8_t> data(text.begin(), text.end());
    data.push_back(0);
    data.resize(c.signed_bytes);
    EXPECT_EQ(Programs(), std::vector<std::vector<uint8_t>>{data}) << c.length;
    EXPECT_TRUE(VerifySha256(modulus, data, Base64Decode(*sig))) << c.length;
  }
  ClearLog();
  EXPECT_FALSE(app_->Sign(text, 18)) << "nothing beyond the terminator";
  EXPECT_FALSE(app_->Sign(text, -1));
  EXPECT_FALSE(app_->Sign(text, 256));
  EXPECT_FALSE(app_->Sign(std::string(256, 's'), 1));
  EXPECT_FALSE(app_->Sign(std::nullopt, 0));
  EXPECT_TRUE(Log().empty());
  EXPECT_TRUE(app_->Sign(std::string(255, 's'), 255));
}

TEST_F(Crypto, ExportPubKeyPinRules) {
  // A fresh token: what the issuing file holds at 10000, up to its zero.
  std::ifstream f(root_ + "/files/20AA.dat", std::ios::binary);
  std::vector<char> file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  ASSERT_GE(file.size(), 10200u);
  std::string expected(file.data() + 10000, 200);
  expected = expected.c_str();
  EXPECT_EQ(app_->ExportPubKey("anything"), expected) << "mark set: any text";
  EXPECT_EQ(Programs(), (std::vector<std::vector<uint8_t>>{{0x27, 0x10, 0xC8}}));
  EXPECT_EQ(Log().size(), 1u) << "no PIN sent while the mark is set";
  EXPECT_FALSE(app_->ExportPubKey(std::nullopt));

  ASSERT_EQ(app_->Open(), 0);
  EXPECT_FALSE(app_->ExportPubKey("1234567"));
  EXPECT_FALSE(app_->ExportPubKey("87654321"));
  EXPECT_EQ(app_->ExportPubKey(kUserPin), expected);
  ClearLog();
  EXPECT_FALSE(app_->Read(0, 5)) << "the method's own verification sets no mark";
  EXPECT_TRUE(Log().empty());
}

// Failures of the token's own: a lost answer (the exchange times out) or a
// refused command give each method's failure code.
TEST_F(Crypto, TokenFailuresGiveTheMethodCodes) {
  EXPECT_FALSE(app_->RSAEncrypt("a")) << "no key pair generated yet";
  EXPECT_FALSE(app_->Sign("a", 1));
  EXPECT_EQ(app_->Write(20000, 5, "hello"), -6) << "beyond the data file's end";
  // The library takes its settings at the scan.
  setenv("KR460_TIMEOUT_MS", "300", 1);
  OpenVerified(true, true);
  auto lost = [&] { server_->InjectFault("t0", {kr460sim::FaultKind::kDropResponse, 0, 1}); };
  lost();
  EXPECT_EQ(app_->SetTDESKey(kKey), -6);
  lost();
  EXPECT_EQ(app_->SetCustomerName("acme"), -7);
  lost();
  EXPECT_FALSE(app_->TDESEncrypt("a"));
  lost();
  EXPECT_FALSE(app_->ReadData(0, 10));
  lost();
  EXPECT_EQ(app_->GenRSAKey(), -10);
  lost();
  EXPECT_EQ(app_->VerifyPIN(0, kUserPin), -5);
}

TEST_F(Crypto, ProgramMethodsNeedTheUserPin) {
  ASSERT_EQ(app_->Open(), 0);
  ASSERT_EQ(app_->VerifyPIN(1, kDevPin), 0);
  ClearLog();
  EXPECT_FALSE(app_->TDESEncrypt("a"));
  EXPECT_FALSE(app_->TDESDecrypt(std::string(128, '0')));
  EXPECT_FALSE(app_->RSAEncrypt("a"));
  EXPECT_FALSE(app_->RSADecrypt(std::string(256, '0')));
  EXPECT_FALSE(app_->Sign("a", 1));
  EXPECT_TRUE(Log().empty());
}

}  // namespace
}  // namespace kr460::apptest

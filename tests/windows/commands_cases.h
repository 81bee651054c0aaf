// Every command group of the library under Wine, for both Windows forms
// (WinFlow over loopback TCP, WinHidFlow over Wine's HID bus): PINs, files,
// programs and keys, initialization (issuing from the simulator's issuing
// files, erasing), device information and control. Results that the token
// computes with its keys are checked with the library's own RSA public
// operation. Included by one test file of each form, which instantiates
// them.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/rsa_public.h"
#include "tests/windows/win_flow.h"

namespace kr460::testing {

using Bytes = std::vector<uint8_t>;

inline const uint8_t *U8(const std::string &s) {
  return reinterpret_cast<const uint8_t *>(s.data());
}

// A token issued with the simulator's eight issuing files, open.
template <typename Form>
class WinCommands : public Form {
 protected:
  void SetUp() override {
    Form::SetUp();
    ASSERT_NO_FATAL_FAILURE(this->CreateToken("t1", 0x11));
    ASSERT_NO_FATAL_FAILURE(this->Serve());
    files_ = this->dir_ / "issuing";
    ASSERT_EQ(RunUnixCommand(this->dir_, this->Sim("issuing-files '" + UnixPath(files_) + "'")), 0)
        << UnixLog(this->dir_);
    ctx_ = this->OpenFirst();
    ASSERT_EQ(KRSelectPath(&ctx_, "\\"), KR_OK);
    ASSERT_EQ(KRVerifyPin(&ctx_, U8(kDevPin), 24, KR_PIN_DEVELOPER), KR_OK);
    const struct {
      const char *id, *file;
      uint8_t kind;
    } rows[] = {{"0001", "0001.bin", 0}, {"0003", "0003.bin", 0}, {"0004", "0004.bin", 0},
                {"0005", "0005.bin", 0}, {"0006", "0006.bin", 0}, {"A082", "A082.bin", 0},
                {"1006", "1006.dat", 1}, {"20AA", "20AA.dat", 1}};
    for (const auto &r : rows)
      ASSERT_EQ(KRLoadFile(&ctx_, r.id, r.kind, (files_ + "\\" + r.file).c_str()), KR_OK) << r.id;
    // The programs run for the token's user.
    ASSERT_EQ(KRVerifyPin(&ctx_, U8(kUserPin), 8, KR_PIN_USER), KR_OK);
  }
  void TearDown() override {
    KRCloseToken(&ctx_);
    Form::TearDown();
  }

  // Program 0001: `count` bytes of the data file 20AA from `offset`.
  Bytes ReadData(uint16_t offset, uint8_t count) {
    const uint8_t in[3] = {static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset), count};
    Bytes out(256);
    uint32_t n = 0;
    EXPECT_EQ(KRRunProgram(&ctx_, "0001", in, 3, out.data(), 256, &n), KR_OK);
    out.resize(n);
    return out;
  }

  std::string files_;
  KRContext ctx_{};
};

TYPED_TEST_SUITE_P(WinCommands);

TYPED_TEST_P(WinCommands, PinsVerifyChangeAndCountTries) {
  const std::string wrong = "00000000";
  EXPECT_EQ(KRVerifyPin(&this->ctx_, U8(wrong), 8, KR_PIN_USER), 0xF0000CC9u) << "nine tries left";
  uint8_t c5[36];
  ASSERT_EQ(KRQueryC5(&this->ctx_, c5), KR_OK);
  EXPECT_EQ(c5[12], 9);
  EXPECT_EQ(c5[13], 10);
  EXPECT_EQ(KRVerifyPin(&this->ctx_, U8(kUserPin), 8, KR_PIN_USER), KR_OK);
  ASSERT_EQ(KRQueryC5(&this->ctx_, c5), KR_OK);
  EXPECT_EQ(c5[12], 10) << "a right PIN gives the tries back";

  const std::string other = "87654321";
  EXPECT_EQ(KRChangePin(&this->ctx_, U8(kUserPin), 8, U8(other), 8, KR_PIN_USER, 0), KR_OK);
  EXPECT_EQ(KRVerifyPin(&this->ctx_, U8(kUserPin), 8, KR_PIN_USER), 0xF0000CC9u);
  EXPECT_EQ(KRVerifyPin(&this->ctx_, U8(other), 8, KR_PIN_USER), KR_OK);
  EXPECT_EQ(KRChangePin(&this->ctx_, U8(other), 8, U8(kUserPin), 8, KR_PIN_USER, 0), KR_OK);
  EXPECT_EQ(KRVerifyPin(&this->ctx_, U8(kUserPin), 8, KR_PIN_USER), KR_OK);
  // Wrong lengths are refused before any exchange (the user PIN's own code).
  EXPECT_EQ(KRVerifyPin(&this->ctx_, U8(kUserPin), 7, KR_PIN_USER), KR_ERR_CONTEXT);
  EXPECT_EQ(KRVerifyPin(&this->ctx_, U8(kDevPin), 23, KR_PIN_DEVELOPER), KR_ERR_PARAMETER);
}

TYPED_TEST_P(WinCommands, FilesWrittenInPiecesReadBack) {
  uint8_t description[3];
  ASSERT_EQ(KRGetFileInfo(&this->ctx_, 0x20AA, description), KR_OK);
  EXPECT_EQ(description[0] | description[1] << 8, 10240);
  EXPECT_EQ(description[2], 1);
  // 1500 bytes: two write commands of at most 1020 bytes each.
  Bytes data(1500);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
  ASSERT_EQ(KRWriteFile(&this->ctx_, "20AA", 100, data.data(), 1500), KR_OK);
  for (uint16_t at : {uint16_t{0}, uint16_t{250}, uint16_t{1000}, uint16_t{1245}}) {
    const Bytes got = this->ReadData(static_cast<uint16_t>(100 + at), 255);
    ASSERT_EQ(got.size(), 255u);
    EXPECT_EQ(got, Bytes(data.begin() + at, data.begin() + at + 255)) << "at " << at;
  }
  EXPECT_EQ(this->ReadData(99, 1), Bytes{0}) << "before the write: still zero";
  const uint8_t patch[2] = {0xAB, 0xCD};
  ASSERT_EQ(KRUpdateFile(&this->ctx_, 0x20AA, 100, patch, 2), KR_OK);
  EXPECT_EQ(this->ReadData(100, 3), (Bytes{0xAB, 0xCD, data[2]}));
  EXPECT_EQ(KRGetFileInfo(&this->ctx_, 0x7777, description), KR_ERR_FILE_NOT_FOUND);
}

TYPED_TEST_P(WinCommands, KeysAndProgramsCheckedWithTheLibrarysRsa) {
  uint8_t pub[140], priv[340];
  uint32_t pub_length = sizeof pub, priv_length = sizeof priv;
  ASSERT_EQ(KRGenerateRsaKeyPair(&this->ctx_, 1024, 65537, "1003", "1004", pub, &pub_length, priv,
                                 &priv_length),
            KR_OK);
  ASSERT_EQ(pub_length, 140u);
  EXPECT_EQ(pub[0], 0x01);
  EXPECT_EQ(pub[2] << 8 | pub[3], 1024);
  RsaPublicKeyRecord key{};
  key.bits = 1024;
  std::memcpy(key.modulus, pub + 4, 128);
  std::memcpy(key.exponent + 120, pub + 132, 8);
  ASSERT_EQ(key.exponent[125] << 16 | key.exponent[126] << 8 | key.exponent[127], 65537);

  Bytes block(128);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i + 1);
  block[0] = 0;  // below the modulus
  // 0004: the token's private operation, undone by the public one here.
  Bytes signed_block(128);
  uint32_t n = 0;
  ASSERT_EQ(KRRunProgram(&this->ctx_, "0004", block.data(), 128, signed_block.data(), 128, &n),
            KR_OK);
  ASSERT_EQ(n, 128u);
  Bytes back(128);
  uint32_t back_length = 0;
  ASSERT_EQ(RsaPublicOperation(back.data(), &back_length, signed_block.data(), 128, &key), 0u);
  EXPECT_EQ(back, block);
  // 0003: the token's public operation gives what the library's gives.
  Bytes encrypted(128), expected(128);
  ASSERT_EQ(KRRunProgram(&this->ctx_, "0003", block.data(), 128, encrypted.data(), 128, &n), KR_OK);
  ASSERT_EQ(RsaPublicOperation(expected.data(), &back_length, block.data(), 128, &key), 0u);
  EXPECT_EQ(encrypted, expected);
  // A082: a PKCS #1 v1.5 signature block with a SHA-256 DigestInfo.
  Bytes signature(128);
  ASSERT_EQ(KRRunProgram(&this->ctx_, "A082", U8("abc"), 3, signature.data(), 128, &n), KR_OK);
  ASSERT_EQ(n, 128u);
  ASSERT_EQ(RsaPublicOperation(back.data(), &back_length, signature.data(), 128, &key), 0u);
  const Bytes digest_info = {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                             0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
  EXPECT_EQ(back[0], 0x00);
  EXPECT_EQ(back[1], 0x01);
  EXPECT_EQ(back[2], 0xFF);
  EXPECT_EQ(Bytes(back.begin() + 77, back.begin() + 96), digest_info);
  // 0005 / 0006: triple DES under the issued key file, there and back.
  const Bytes plain = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  Bytes cipher(16), again(16);
  ASSERT_EQ(KRRunProgram(&this->ctx_, "0005", plain.data(), 16, cipher.data(), 16, &n), KR_OK);
  EXPECT_NE(cipher, plain);
  ASSERT_EQ(KRRunProgram(&this->ctx_, "0006", cipher.data(), 16, again.data(), 16, &n), KR_OK);
  EXPECT_EQ(again, plain);
  // Too small an output buffer: nothing copied, the size needed reported.
  uint8_t small[8];
  EXPECT_EQ(KRRunProgram(&this->ctx_, "0005", plain.data(), 16, small, 8, &n),
            KR_ERR_BUFFER_TOO_SMALL);
}

TYPED_TEST_P(WinCommands, InitializationDirectoriesFilesAndErasing) {
  EXPECT_EQ(KRCreateDirectory(&this->ctx_, "1000", 2048, 1), KR_OK);
  EXPECT_EQ(KRSelectPath(&this->ctx_, "\\1000"), KR_OK);
  EXPECT_EQ(KRCreateFile(&this->ctx_, "2000", 64, 1), KR_OK);
  uint8_t description[3];
  EXPECT_EQ(KRGetFileInfo(&this->ctx_, 0x2000, description), KR_OK);
  EXPECT_EQ(KRSelectPath(&this->ctx_, "\\"), KR_OK);
  EXPECT_EQ(KRGetFileInfo(&this->ctx_, 0x2000, description), KR_ERR_FILE_NOT_FOUND);
  EXPECT_EQ(KRCreateDirectory(&this->ctx_, "1000", 2048, 1), KR_ERR_DIR_EXISTS);
  // What the reset of the issuing station does: erase, then an empty root.
  EXPECT_EQ(KREraseFileSystem(&this->ctx_, nullptr), KR_OK);
  EXPECT_EQ(KRCreateDirectory(&this->ctx_, nullptr, 0, 0), KR_OK);
  EXPECT_EQ(KRGetFileInfo(&this->ctx_, 0x20AA, description), KR_ERR_FILE_NOT_FOUND);
}

TYPED_TEST_P(WinCommands, DeviceInformationQueriesAndControl) {
  uint8_t info[38];
  ASSERT_EQ(KRGetTokenInfo(&this->ctx_, info), KR_OK);
  EXPECT_EQ(Bytes(info + 26, info + 34), Bytes(8, 0x11));
  uint8_t out[64];
  uint32_t n = 0;
  ASSERT_EQ(KRDeviceControl(&this->ctx_, 18, nullptr, 0, out, sizeof out, &n), KR_OK);
  EXPECT_EQ(Bytes(out, out + n), Bytes(8, 0x11));
  ASSERT_EQ(KRDeviceControl(&this->ctx_, 21, nullptr, 0, out, sizeof out, &n), KR_OK);
  EXPECT_EQ(Bytes(out, out + n), (Bytes{0xE3, 0xB0, 0xC4, 0x42}));
  uint8_t cd[12];
  EXPECT_EQ(KRQueryCD(&this->ctx_, cd), KR_OK);

  // A customer seed changes the customer code.
  ASSERT_EQ(KRSetCustomerSeed(&this->ctx_, U8("windows"), 7), KR_OK);
  uint8_t cc[4];
  ASSERT_EQ(KRQueryCC(&this->ctx_, cc), KR_OK);
  EXPECT_NE(Bytes(cc, cc + 4), (Bytes{0xE3, 0xB0, 0xC4, 0x42}));

  // Code 33 verifies the developer PIN of the dev_pin_file setting, then
  // sets the label; without the setting nothing is sent.
  const std::string label = "WINDOWS FORM 001";
  EXPECT_EQ(KRDeviceControl(&this->ctx_, 33, U8(label), 16, nullptr, 0, nullptr), KR_ERR_PARAMETER);
  SetEnv("KR460_DEV_PIN_FILE", this->dir_ / "dev.pin");
  std::vector<KRContext> again;
  ASSERT_EQ(this->Scan(&again), KR_OK);  // the library reads its settings at a scan
  this->ctx_ = again[0];
  ASSERT_EQ(KROpenToken(&this->ctx_), KR_OK);
  EXPECT_EQ(KRDeviceControl(&this->ctx_, 33, U8(label), 16, nullptr, 0, nullptr), KR_OK);
  ASSERT_EQ(KRGetTokenInfo(&this->ctx_, info), KR_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(info + 4), 16), label);
  UnsetEnv("KR460_DEV_PIN_FILE");
}

REGISTER_TYPED_TEST_SUITE_P(WinCommands, PinsVerifyChangeAndCountTries,
                            FilesWrittenInPiecesReadBack, KeysAndProgramsCheckedWithTheLibrarysRsa,
                            InitializationDirectoriesFilesAndErasing,
                            DeviceInformationQueriesAndControl);

}  // namespace kr460::testing

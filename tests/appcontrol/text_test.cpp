// Argument texts and result strings in the code page: null, empty,
// overlong, embedded NUL and non-ASCII arguments in GBK, UTF-8 and ASCII.
#include <gtest/gtest.h>

#include <clocale>

#include "platform/settings.h"
#include "tests/appcontrol/sim_fixture.h"

namespace kr460::apptest {
namespace {

class Text : public SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    AddToken();
    OpenVerified(true, true);
  }
  // The bytes of the one file write the token received.
  std::vector<uint8_t> WrittenBytes() {
    auto writes = DataOf(kInsUpdateFile);
    EXPECT_EQ(writes.size(), 1u);
    ClearLog();
    return writes.empty() ? std::vector<uint8_t>{}
                          : std::vector<uint8_t>(writes[0].begin() + 4, writes[0].end());
  }
};

TEST_F(Text, WriteSendsTheCodePageBytes) {
  struct Case {
    const char *codepage;
    std::string text;  // UTF-8
    std::vector<uint8_t> bytes;
    std::string read_back;
  };
  const Case cases[] = {
      {"UTF-8", "中文", {0xE4, 0xB8, 0xAD, 0xE6, 0x96, 0x87}, "中文"},
      {"GBK", "中文", {0xD6, 0xD0, 0xCE, 0xC4}, "中文"},
      // What the code page cannot represent becomes its default character.
      {"GBK", "a\xF0\x9F\x98\x80z", {'a', '?', 'z'}, "a?z"},
      {"ANSI_X3.4-1968", "中x", {'?', 'x'}, "?x"},
      // Malformed UTF-8 from a foreign caller is not passed on as it is.
      {"GBK",
       "a\xFF"
       "b",
       {'a', '?', 'b'},
       "a?b"},
  };
  for (const Case &c : cases) {
    SetCodepage(c.codepage);
    ClearLog();
    const uint32_t n = static_cast<uint32_t>(c.bytes.size());
    ASSERT_EQ(app_->Write(0, n + 1, c.text), 0) << c.codepage;
    auto expected = c.bytes;
    expected.push_back(0);
    EXPECT_EQ(WrittenBytes(), expected) << c.codepage;
    EXPECT_EQ(app_->Write(0, n + 2, c.text), -9) << "lengths are bytes of the converted form";
    EXPECT_EQ(app_->ReadData(0, 50), c.read_back) << c.codepage;
  }
}

TEST_F(Text, ResultStringsComeFromTheCodePage) {
  SetCodepage("GBK");
  ASSERT_EQ(app_->Write(0, 5, "中文"), 0);
  EXPECT_EQ(app_->Read(0, 10), "中文");
  // The same bytes are not UTF-8: undefined sequences become "?".
  SetCodepage("UTF-8");
  EXPECT_EQ(app_->Read(0, 10), "????");
  // An unknown code page is refused where the settings are read, naming the
  // setting: the next Open finds no token.
  SetCodepage("NO-SUCH-CODEPAGE");
  platform::Settings settings;
  std::string error;
  EXPECT_FALSE(platform::LoadSettings(&settings, &error));
  EXPECT_NE(error.find("codepage"), std::string::npos) << error;
  EXPECT_EQ(app_->Close(), 0);
  EXPECT_NE(app_->Open(), 0);
}

TEST_F(Text, PinLengthsAreBytesOfTheCodePage) {
  // Four two-byte GBK characters make an 8-byte PIN; in UTF-8 they are 12.
  const std::string four_chinese = "中文中文";
  SetCodepage("GBK");
  EXPECT_EQ(app_->VerifyPIN(0, four_chinese), -5) << "right length, wrong PIN";
  SetCodepage("UTF-8");
  EXPECT_EQ(app_->VerifyPIN(0, four_chinese), -9);
}

TEST_F(Text, EmbeddedNulCutsTheArgument) {
  const std::string with_nul("abc\0def", 7);
  ASSERT_EQ(app_->Write(0, 4, with_nul), 0);
  EXPECT_EQ(WrittenBytes(), (std::vector<uint8_t>{'a', 'b', 'c', 0}));
  EXPECT_EQ(app_->Write(0, 5, with_nul), -9);
  EXPECT_EQ(app_->VerifyPIN(0, std::string("1234\0"
                                           "5678",
                                           9)),
            -9);
}

TEST_F(Text, NullEmptyAndOverlongArguments) {
  ClearLog();
  EXPECT_EQ(app_->Write(0, 1, ""), 0) << "the empty text's terminator";
  EXPECT_EQ(WrittenBytes(), std::vector<uint8_t>{0});
  EXPECT_EQ(app_->VerifyPIN(0, ""), -9);
  EXPECT_EQ(app_->VerifyPIN(0, std::nullopt), -4);
  EXPECT_EQ(app_->SetCustomerName(std::nullopt), -4);
  const std::string big(70000, 'b');
  EXPECT_EQ(app_->Write(0, 70000, big), -6) << "past the 16-bit file space, nothing sent";
  EXPECT_FALSE(app_->RSAEncrypt(big));
  EXPECT_FALSE(app_->TDESEncrypt(big));
  EXPECT_FALSE(app_->Sign(big, 1));
  EXPECT_TRUE(Log().empty());
}

// Without a codepage setting texts follow the calling thread's locale.
TEST_F(Text, DefaultIsTheLocaleCodeset) {
  SetCodepage(nullptr);
  const char *saved = std::setlocale(LC_ALL, nullptr);
  const std::string restore = saved != nullptr ? saved : "C";
  ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
  ASSERT_EQ(app_->Write(0, 4, "中"), 0);
  EXPECT_EQ(WrittenBytes(), (std::vector<uint8_t>{0xE4, 0xB8, 0xAD, 0}));
  std::setlocale(LC_ALL, "C");
  ASSERT_EQ(app_->Write(0, 2, "中"), 0);
  EXPECT_EQ(WrittenBytes(), (std::vector<uint8_t>{'?', 0}));
  std::setlocale(LC_ALL, restore.c_str());
}

}  // namespace
}  // namespace kr460::apptest

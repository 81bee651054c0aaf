// Code page conversions through the Win32 calls, with the results of the
// Linux form. Run twice: in code page 1252 and, with LC_ALL=zh_CN.UTF-8 in
// Wine's environment, in code page 936 (KR460_TEST_ACP names the one
// expected).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/codepage.h"

namespace kr460::testing {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(Codepage, ConversionsBothWaysByNameAndNumber) {
  struct Case {
    const char *cp;
    std::string utf8;
    Bytes bytes;
  };
  const Case cases[] = {
      {"GBK", "中a", {0xD6, 0xD0, 'a'}},
      {"936", "中a", {0xD6, 0xD0, 'a'}},
      {"CP936", "中a", {0xD6, 0xD0, 'a'}},
      {"gbk", "中", {0xD6, 0xD0}},
      {"GBK", "\xF0\x9F\x98\x80", {'?'}},  // not in the code page
      {"GBK", "\xE4\xB8", {'?'}},          // cut UTF-8 sequence
      {"GBK",
       "a\xE4\xB8"
       "b",
       {'a', '?', 'b'}},  // cut in the middle
      {"UTF-8", "\xC3\xA9", {0xC3, 0xA9}},
      {"65001", "\xF0\x9F\x98\x80", {0xF0, 0x9F, 0x98, 0x80}},
      {"UTF-8",
       "a\xF4\x90\x80\x80"
       "b",
       {'a', '?', 'b'}},                  // beyond U+10FFFF
      {"UTF-8", "\xC0\x80", {'?', '?'}},  // an overlong NUL
      {"UTF-8", "\xED\xA0\x80", {'?'}},   // a surrogate
      {"ISO-8859-1", "\xC3\xA9\xE2\x82\xAC", {0xE9, '?'}},
      {"1252", "\xC3\xA9\xE2\x82\xAC", {0xE9, 0x80}},
      {"WINDOWS-1252", "\xC3\xA9", {0xE9}},
      {"US-ASCII", "\xC3\xA9z", {'?', 'z'}},  // no best-fit "e"
  };
  for (const Case &c : cases) {
    Bytes out;
    ASSERT_TRUE(platform::Utf8ToCodepage(c.utf8, c.cp, &out)) << c.cp;
    EXPECT_EQ(out, c.bytes) << c.cp << " " << c.utf8;
  }

  struct Back {
    const char *cp;
    Bytes bytes;
    std::string utf8;
  };
  const Back backs[] = {
      {"GBK", {0xD6, 0xD0, 0xFF, 'z'}, "中?z"},
      {"936", {'a', 0x81}, "a?"},  // a lead byte without its second byte
      {"UTF-8", {'a', 0xFF, 'b'}, "a?b"},
      {"UTF-8", {0xF0, 0x9F, 0x98, 0x80}, "\xF0\x9F\x98\x80"},
      {"1252", {0xE9, 0x80}, "\xC3\xA9\xE2\x82\xAC"},
      {"ISO-8859-1", {0xE9}, "\xC3\xA9"},
  };
  for (const Back &b : backs) {
    std::string text;
    ASSERT_TRUE(platform::CodepageToUtf8(b.bytes.data(), b.bytes.size(), b.cp, &text)) << b.cp;
    EXPECT_EQ(text, b.utf8) << b.cp;
  }

  Bytes out;
  std::string text;
  EXPECT_FALSE(platform::Utf8ToCodepage("a", "NO-SUCH-CODEPAGE", &out));
  EXPECT_FALSE(platform::CodepageToUtf8(out.data(), 0, "NO-SUCH-CODEPAGE", &text));
  EXPECT_FALSE(platform::Utf8ToCodepage("a", "99999", &out));
  // A long text converts whole.
  ASSERT_TRUE(platform::Utf8ToCodepage(std::string(5000, 'x'), "GBK", &out));
  EXPECT_EQ(out.size(), 5000u);
}

// The default is the thread's ANSI code page.
TEST(Codepage, DefaultIsTheThreadsAnsiCodePage) {
  const char *expected = std::getenv("KR460_TEST_ACP");
  ASSERT_NE(expected, nullptr) << "the test registration names the code page expected";
  const std::string cp = platform::LocaleCodeset();
  EXPECT_EQ(cp, expected);
  Bytes out;
  ASSERT_TRUE(platform::Utf8ToCodepage("中é", cp.c_str(), &out));
  std::string back;
  ASSERT_TRUE(platform::CodepageToUtf8(out.data(), out.size(), cp.c_str(), &back));
  if (cp == "936") {
    EXPECT_EQ(out, (Bytes{0xD6, 0xD0, 0xA8, 0xA6}));
    EXPECT_EQ(back, "中é");
  } else {
    EXPECT_EQ(out, (Bytes{'?', 0xE9}));
    EXPECT_EQ(back, "?é");
  }
}

}  // namespace
}  // namespace kr460::testing

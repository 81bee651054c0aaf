// The component support on its own: hex form and lenient hex decoding, GUID
// text, registration file escaping and parsing, code page conversions and
// argument coercion of the dispatch form.
#include <gtest/gtest.h>

#include "component/dispatch.h"
#include "component/guid.h"
#include "component/param_types.h"
#include "component/linux/registration.h"
#include "component/text.h"
#include "platform/codepage.h"

namespace kr460::component {
namespace {

// HexForm writes two uppercase digits a byte with no separator. HexDecode takes either case and
// rejects nothing, so callers that need strict input must check it themselves.
TEST(Hex, FormAndLenientDecoding) {
  const uint8_t bytes[] = {0x00, 0x9F, 0xA0, 0xFF};
  EXPECT_EQ(HexForm(bytes, 4), "009FA0FF");
  struct Case {
    std::string text;
    std::vector<uint8_t> bytes;
  };
  // Each character gives a value and each pair gives high * 16 + low, cut to a byte: "zz" is 35 *
  // 16 + 35 = 595, which leaves 83 (0x53), and "!!" is 561, which leaves 49 (0x31).
  const Case cases[] = {
      {"009fA0Ff", {0x00, 0x9F, 0xA0, 0xFF}},
      {"ABC", {0xAB}},                               // an odd last character is ignored
      {"zz", {static_cast<uint8_t>(35 * 16 + 35)}},  // letters go on past F
      {"G0", {0x00}},                                // 16 * 16 mod 256
      {"!!", {static_cast<uint8_t>(33 * 16 + 33)}},  // any other character: its code
      {"", {}},
  };
  for (const Case &c : cases) {
    // The caller sizes the output at half the text, rounded down, so "ABC" gets one byte. The 0xEE
    // fill makes a byte that HexDecode fails to write show up in the comparison.
    std::vector<uint8_t> out(c.text.size() / 2, 0xEE);
    HexDecode(reinterpret_cast<const uint8_t *>(c.text.data()), c.text.size(), out.data());
    EXPECT_EQ(out, c.bytes) << c.text;
  }
}

TEST(Guid, TextForm) {
  const GUID g = {0x9222986Du, 0x9A56u, 0x4324u, {0x99, 0xE0, 0xFD, 0xAC, 0x97, 0x0E, 0xE0, 0xB0}};
  EXPECT_EQ(FormatGuid(g), "{9222986D-9A56-4324-99E0-FDAC970EE0B0}");
  GUID back{};
  // Braces are optional and lower case digits are accepted, though FormatGuid itself writes braces
  // and upper case.
  for (const char *t :
       {"{9222986D-9A56-4324-99E0-FDAC970EE0B0}", "9222986d-9a56-4324-99e0-fdac970ee0b0"}) {
    ASSERT_TRUE(ParseGuid(t, &back)) << t;
    EXPECT_TRUE(GuidEqual(back, g));
  }
  // The rejected texts are an empty one, one that is a digit short, one with an underscore where a
  // hyphen belongs, and one whose last digit is not hexadecimal.
  for (const char *t :
       {"", "{9222986D-9A56-4324-99E0-FDAC970EE0B}", "9222986D-9A56-4324-99E0_FDAC970EE0B0",
        "{9222986D-9A56-4324-99E0-FDAC970EE0BG}"})
    EXPECT_FALSE(ParseGuid(t, &back)) << t;
}

TEST(RegistrationFile, EscapesAndParsesBack) {
  // An empty value name is the key's default value, written as "@". The key with no values has to
  // survive the round trip too, so its bare heading must parse back into an entry of its own.
  const std::vector<RegistryKey> keys = {
      {"A.B", {{"", "x \"quoted\" \\ back"}}},
      {"CLSID\\{X}\\Empty", {}},
      {"CLSID\\{X}\\InprocServer32", {{"", "/opt/a b/lib.so"}, {"ThreadingModel", "Apartment"}}},
  };
  const std::string text = FormatRegistrationFile(keys);
  EXPECT_NE(text.find("@=\"x \\\"quoted\\\" \\\\ back\"\n"), std::string::npos);
  std::vector<RegistryKey> back;
  ASSERT_TRUE(ParseRegistrationFile(text, &back));
  EXPECT_EQ(back, keys);
  // Each text breaks one rule: the header line comes first, a value belongs to a key, only the
  // classes root is accepted, a string is closed on its line, and nothing follows the closing
  // quote.
  const char *malformed[] = {
      "not a header\n",
      "Windows Registry Editor Version 5.00\n@=\"value before any key\"\n",
      "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\X]\n",
      "Windows Registry Editor Version 5.00\n[HKEY_CLASSES_ROOT\\X]\n@=\"unterminated\n",
      "Windows Registry Editor Version 5.00\n[HKEY_CLASSES_ROOT\\X]\n@=\"a\" trailing\n",
  };
  for (const char *m : malformed) EXPECT_FALSE(ParseRegistrationFile(m, &back)) << m;
}

TEST(Codepage, ConversionsBothWays) {
  struct Case {
    const char *cp;
    std::string utf8;
    std::vector<uint8_t> bytes;
  };
  // One "?" stands for a whole bad sequence, not for each of its bytes: F4 90 80 80 would be
  // 0x110000, one past the last code point, and gives a single "?". That literal is split before
  // "b" because a hex escape would otherwise take the "b" as another digit.
  const Case cases[] = {
      {"GBK", "中a", {0xD6, 0xD0, 'a'}},
      {"GBK", "\xF0\x9F\x98\x80", {'?'}},  // not in the code page
      {"GBK", "\xE4\xB8", {'?'}},          // cut UTF-8 sequence
      {"UTF-8", "\xC3\xA9", {0xC3, 0xA9}},
      {"UTF-8",
       "a\xF4\x90\x80\x80"
       "b",
       {'a', '?', 'b'}},  // beyond U+10FFFF, as on the way back
      {"ISO-8859-1", "\xC3\xA9\xE2\x82\xAC", {0xE9, '?'}},
      {"UTF-16LE", "A", {'A', 0}},  // the default character in the code page's form
      {"UTF-16LE", "\xFF", {'?', 0}},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> out;
    ASSERT_TRUE(platform::Utf8ToCodepage(c.utf8, c.cp, &out)) << c.cp;
    EXPECT_EQ(out, c.bytes) << c.cp << " " << c.utf8;
  }
  std::string text;
  // 0xFF starts no GBK character. It costs one "?" and the "z" after it is still read, so decoding
  // resumes at the next byte.
  const uint8_t gbk[] = {0xD6, 0xD0, 0xFF, 'z'};
  ASSERT_TRUE(platform::CodepageToUtf8(gbk, 4, "GBK", &text));
  EXPECT_EQ(text, "中?z");
  std::vector<uint8_t> out;
  EXPECT_FALSE(platform::Utf8ToCodepage("a", "NO-SUCH-CODEPAGE", &out));
  // A long text converts whole: no two-bytes-per-character limit.
  const std::string long_text(5000, 'x');
  ASSERT_TRUE(platform::Utf8ToCodepage(long_text, "UTF-16LE", &out));
  // 5000 characters at two bytes each; the exact size also shows that no byte order mark is put in
  // front.
  EXPECT_EQ(out.size(), 10000u);
}

TEST(Dispatch, CoerceArgument) {
  const auto v = NumberValue;
  struct Case {
    uint16_t param;
    KRValue in;
    HRESULT hr;
  };
  // The value decides, not the width of its type: 65535 fits UI2 although it arrives as UI4, while
  // 0x80000000 is one past the largest I4. Negative numbers overflow an unsigned parameter instead
  // of wrapping. An empty value passes for a string but is a type mismatch for a number.
  const Case cases[] = {
      {KR_VT_UI1, v(KR_VT_I4, 255), S_OK},
      {KR_VT_UI1, v(KR_VT_I4, 256), DISP_E_OVERFLOW},
      {KR_VT_UI1, v(KR_VT_I4, -1), DISP_E_OVERFLOW},
      {KR_VT_UI2, v(KR_VT_UI4, 65535), S_OK},
      {KR_VT_UI4, v(KR_VT_I4, -1), DISP_E_OVERFLOW},
      {KR_VT_I4, v(KR_VT_UI4, 0x80000000u), DISP_E_OVERFLOW},
      {KR_VT_I4, v(KR_VT_UI1, 7), S_OK},
      {KR_VT_BSTR, v(KR_VT_I4, 1), DISP_E_TYPEMISMATCH},
      {KR_VT_BSTR, KRValue{}, S_OK},
      {KR_VT_I4, KRValue{}, DISP_E_TYPEMISMATCH},
  };
  for (const Case &c : cases) {
    KRParamInfo p{"p", "", c.param, KR_PARAM_IN};
    KRValue out{};
    EXPECT_EQ(CoerceArgument(p, c.in, &out), c.hr) << c.param << "/" << c.in.vt;
    if (c.hr == S_OK) {
      // On success the result carries the parameter's type, not the argument's: a UI1 7 given to
      // an I4 parameter comes out as I4.
      EXPECT_EQ(out.vt, c.param);
    }
  }
}

}  // namespace
}  // namespace kr460::component

// The message table against its list (tokenlib/error_messages.def): every
// code of the library's own range, codes outside it, and the GBK form
// against iconv.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstddef>
#include <string>

#include "kr460/errors.h"

namespace {

// The list the library's tables are made from, read as it is.
const char *const kRows[] = {
#define KR460_MESSAGE(code, text) text,
#include "tokenlib/error_messages.def"
#undef KR460_MESSAGE
};
constexpr std::size_t kRowCount = sizeof kRows / sizeof kRows[0];
// The last row: every code outside the table.
const char *const kUnknown = kRows[kRowCount - 1];

std::string ToGbk(const std::string &utf8) {
  iconv_t cd = iconv_open("GBK", "UTF-8");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  std::string in = utf8;
  std::string out(in.size() * 2 + 4, '\0');
  char *ip = in.data();
  char *op = out.data();
  std::size_t il = in.size(), ol = out.size();
  EXPECT_NE(iconv(cd, &ip, &il, &op, &ol), static_cast<std::size_t>(-1));
  iconv_close(cd);
  out.resize(out.size() - ol);
  return out;
}

TEST(Messages, EveryCodeOfTheLibrarysRange) {
  ASSERT_EQ(kRowCount, 0x1Bu + 1) << "code 0, 0xF0000001 to 0xF000001A, and the unknown code";
  for (uint32_t k = 0; k <= 0x1A; ++k) {
    const uint32_t code = k == 0 ? 0 : 0xF0000000u + k;
    SCOPED_TRACE(code);
    EXPECT_STREQ(KRGetErrorMessage(code), kRows[k]);
    EXPECT_EQ(KRGetErrorMessageGBK(code), ToGbk(kRows[k]));
  }
  EXPECT_STREQ(KRGetErrorMessage(KR_ERR_CONTEXT), "KRContext 参数错误");
}

TEST(Messages, CodesOutsideTheTableAreUnknown) {
  for (uint32_t code : {0xF0000000u, 0xF000001Bu, 0xF0000C00u, 0xF0000CC1u, 0x6E00u, 0x401u,
                        0xFFFFFFF3u, 0xFFFFFFFAu, 0xFFFFFFFFu, 1u, 0xE0000001u, 0xF0000101u}) {
    SCOPED_TRACE(code);
    EXPECT_STREQ(KRGetErrorMessage(code), kUnknown);
    EXPECT_EQ(KRGetErrorMessageGBK(code), ToGbk(kUnknown));
  }
}

}  // namespace

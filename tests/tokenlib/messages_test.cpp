// The message table: every code of the library's own range, codes outside
// it, and the GBK form against iconv.
#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

#include "kr460/errors.h"

namespace {

const char *const kExpected[] = {
    "操作成功",
    "设备未连接，或者被移除",
    "参数错误",
    "通讯错误，例如数据传输超时",
    "缓冲区空间不足",
    "没有找到设备列表",
    "开发商口令没有验证",
    "用户口令没有验证",
    "RSA文件格式错误",
    "目录没有找到",
    "访问被拒绝",
    "产品已经初始化",
    "密码不正确",
    "指定的目录空间大小不够",
    "文件已存在",
    "功能不支持或尚未建立文件系统",
    "未找到指定的文件",
    "卡已经被打开",
    "目录已存在",
    "虚拟机内存地址溢出",
    "虚拟机错误的指针",
    "常规文件系统错误",
    "文件偏移量超出文件大小",
    "文件类型不匹配",
    "PIN码锁死",
    "KRContext 参数错误",
    "另一个程序正在使用此文件，进程无法访问",
};
const char kUnknown[] = "未知的错误";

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
  for (uint32_t k = 0; k <= 0x1A; ++k) {
    const uint32_t code = k == 0 ? 0 : 0xF0000000u + k;
    SCOPED_TRACE(code);
    EXPECT_STREQ(KRGetErrorMessage(code), kExpected[k]);
    EXPECT_EQ(KRGetErrorMessageGBK(code), ToGbk(kExpected[k]));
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

#include <cstdint>

#include "kr460/errors.h"

// The message table: entry 0 for code 0, entry k for 0xF0000000 + k
// (k = 1 to 26), entry 27 for every other code. Both encodings of each text
// are kept as data so that no conversion runs at the call.

namespace {

constexpr int kMessageCount = 28;
constexpr int kUnknownEntry = 27;

const char *const kMessagesUtf8[kMessageCount] = {
    "操作成功",                                // 0x00000000
    "设备未连接，或者被移除",                  // 0xF0000001
    "参数错误",                                // 0xF0000002
    "通讯错误，例如数据传输超时",              // 0xF0000003
    "缓冲区空间不足",                          // 0xF0000004
    "没有找到设备列表",                        // 0xF0000005
    "开发商口令没有验证",                      // 0xF0000006
    "用户口令没有验证",                        // 0xF0000007
    "RSA文件格式错误",                         // 0xF0000008
    "目录没有找到",                            // 0xF0000009
    "访问被拒绝",                              // 0xF000000A
    "产品已经初始化",                          // 0xF000000B
    "密码不正确",                              // 0xF000000C
    "指定的目录空间大小不够",                  // 0xF000000D
    "文件已存在",                              // 0xF000000E
    "功能不支持或尚未建立文件系统",            // 0xF000000F
    "未找到指定的文件",                        // 0xF0000010
    "卡已经被打开",                            // 0xF0000011
    "目录已存在",                              // 0xF0000012
    "虚拟机内存地址溢出",                      // 0xF0000013
    "虚拟机错误的指针",                        // 0xF0000014
    "常规文件系统错误",                        // 0xF0000015
    "文件偏移量超出文件大小",                  // 0xF0000016
    "文件类型不匹配",                          // 0xF0000017
    "PIN码锁死",                               // 0xF0000018
    "KRContext 参数错误",                      // 0xF0000019
    "另一个程序正在使用此文件，进程无法访问",  // 0xF000001A
    "未知的错误",                              // any other code
};

// The same texts in GBK (code page 936).
const char *const kMessagesGbk[kMessageCount] = {
    "\xB2\xD9\xD7\xF7\xB3\xC9\xB9\xA6",  // 0x00000000
    "\xC9\xE8\xB1\xB8\xCE\xB4\xC1\xAC\xBD\xD3\xA3\xAC\xBB\xF2\xD5\xDF\xB1\xBB\xD2\xC6\xB3\xFD",  // 0xF0000001
    "\xB2\xCE\xCA\xFD\xB4\xED\xCE\xF3",  // 0xF0000002
    "\xCD\xA8\xD1\xB6\xB4\xED\xCE\xF3\xA3\xAC\xC0\xFD\xC8\xE7\xCA\xFD\xBE\xDD\xB4\xAB\xCA\xE4\xB3\xAC\xCA\xB1",  // 0xF0000003
    "\xBB\xBA\xB3\xE5\xC7\xF8\xBF\xD5\xBC\xE4\xB2\xBB\xD7\xE3",                  // 0xF0000004
    "\xC3\xBB\xD3\xD0\xD5\xD2\xB5\xBD\xC9\xE8\xB1\xB8\xC1\xD0\xB1\xED",          // 0xF0000005
    "\xBF\xAA\xB7\xA2\xC9\xCC\xBF\xDA\xC1\xEE\xC3\xBB\xD3\xD0\xD1\xE9\xD6\xA4",  // 0xF0000006
    "\xD3\xC3\xBB\xA7\xBF\xDA\xC1\xEE\xC3\xBB\xD3\xD0\xD1\xE9\xD6\xA4",          // 0xF0000007
    "RSA\xCE\xC4\xBC\xFE\xB8\xF1\xCA\xBD\xB4\xED\xCE\xF3",                       // 0xF0000008
    "\xC4\xBF\xC2\xBC\xC3\xBB\xD3\xD0\xD5\xD2\xB5\xBD",                          // 0xF0000009
    "\xB7\xC3\xCE\xCA\xB1\xBB\xBE\xDC\xBE\xF8",                                  // 0xF000000A
    "\xB2\xFA\xC6\xB7\xD2\xD1\xBE\xAD\xB3\xF5\xCA\xBC\xBB\xAF",                  // 0xF000000B
    "\xC3\xDC\xC2\xEB\xB2\xBB\xD5\xFD\xC8\xB7",                                  // 0xF000000C
    "\xD6\xB8\xB6\xA8\xB5\xC4\xC4\xBF\xC2\xBC\xBF\xD5\xBC\xE4\xB4\xF3\xD0\xA1\xB2\xBB\xB9\xBB",  // 0xF000000D
    "\xCE\xC4\xBC\xFE\xD2\xD1\xB4\xE6\xD4\xDA",  // 0xF000000E
    "\xB9\xA6\xC4\xDC\xB2\xBB\xD6\xA7\xB3\xD6\xBB\xF2\xC9\xD0\xCE\xB4\xBD\xA8\xC1\xA2\xCE\xC4\xBC\xFE\xCF\xB5\xCD\xB3",  // 0xF000000F
    "\xCE\xB4\xD5\xD2\xB5\xBD\xD6\xB8\xB6\xA8\xB5\xC4\xCE\xC4\xBC\xFE",          // 0xF0000010
    "\xBF\xA8\xD2\xD1\xBE\xAD\xB1\xBB\xB4\xF2\xBF\xAA",                          // 0xF0000011
    "\xC4\xBF\xC2\xBC\xD2\xD1\xB4\xE6\xD4\xDA",                                  // 0xF0000012
    "\xD0\xE9\xC4\xE2\xBB\xFA\xC4\xDA\xB4\xE6\xB5\xD8\xD6\xB7\xD2\xE7\xB3\xF6",  // 0xF0000013
    "\xD0\xE9\xC4\xE2\xBB\xFA\xB4\xED\xCE\xF3\xB5\xC4\xD6\xB8\xD5\xEB",          // 0xF0000014
    "\xB3\xA3\xB9\xE6\xCE\xC4\xBC\xFE\xCF\xB5\xCD\xB3\xB4\xED\xCE\xF3",          // 0xF0000015
    "\xCE\xC4\xBC\xFE\xC6\xAB\xD2\xC6\xC1\xBF\xB3\xAC\xB3\xF6\xCE\xC4\xBC\xFE\xB4\xF3\xD0\xA1",  // 0xF0000016
    "\xCE\xC4\xBC\xFE\xC0\xE0\xD0\xCD\xB2\xBB\xC6\xA5\xC5\xE4",  // 0xF0000017
    "PIN\xC2\xEB\xCB\xF8\xCB\xC0",                               // 0xF0000018
    "KRContext \xB2\xCE\xCA\xFD\xB4\xED\xCE\xF3",                // 0xF0000019
    "\xC1\xED\xD2\xBB\xB8\xF6\xB3\xCC\xD0\xF2\xD5\xFD\xD4\xDA\xCA\xB9\xD3\xC3\xB4\xCB\xCE\xC4\xBC\xFE\xA3\xAC\xBD\xF8\xB3\xCC\xCE\xDE\xB7\xA8\xB7\xC3\xCE\xCA",  // 0xF000001A
    "\xCE\xB4\xD6\xAA\xB5\xC4\xB4\xED\xCE\xF3",  // any other code
};

int MessageEntry(uint32_t code) {
  if (code == KR_OK) return 0;
  if (code >= KR_ERR_NOT_CONNECTED && code <= KR_ERR_SHARING) return static_cast<int>(code & 0xFF);
  return kUnknownEntry;
}

}  // namespace

extern "C" const char *KRGetErrorMessage(uint32_t code) {
  return kMessagesUtf8[MessageEntry(code)];
}

extern "C" const char *KRGetErrorMessageGBK(uint32_t code) {
  return kMessagesGbk[MessageEntry(code)];
}

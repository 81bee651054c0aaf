// The module path and the raw disk file read on Windows.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/disk_file.h"
#include "platform/module_path.h"
#include "platform/win/wide_text.h"
#include "tests/windows/win_support.h"

namespace kr460::testing {
namespace {

TEST(ModulePath, TheProgramThatHoldsTheCode) {
  wchar_t self[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  const std::string expected = platform::Narrow(self);
  const void *here = reinterpret_cast<const void *>(&platform::ModulePath);
  EXPECT_EQ(platform::ModulePath(here), expected);
  EXPECT_EQ(platform::ModuleFolder(here), expected.substr(0, expected.find_last_of('\\')));
}

// One read of at most the capacity, in binary mode, under a UTF-8 path.
TEST(DiskFile, RawBytesUnderAUtf8Path) {
  WinTempDir dir("disk");
  const std::string bytes = std::string("a\r\nb\x1a\n\0z", 9);
  const std::string path = dir / "\xE6\x95\xB0\xE6\x8D\xAE.bin";  // 数据.bin
  WriteFileBytes(path, bytes);
  uint8_t buf[64] = {};
  ASSERT_EQ(platform::ReadDiskFile(path.c_str(), buf, sizeof buf), 9);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 9), bytes);
  EXPECT_EQ(platform::ReadDiskFile(path.c_str(), buf, 4), 4);
  WriteFileBytes(dir / "empty", "");
  EXPECT_EQ(platform::ReadDiskFile((dir / "empty").c_str(), buf, sizeof buf), 0);
  EXPECT_EQ(platform::ReadDiskFile((dir / "missing").c_str(), buf, sizeof buf), -1);
}

}  // namespace
}  // namespace kr460::testing

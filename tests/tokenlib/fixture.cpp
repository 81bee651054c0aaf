#include "tests/tokenlib/fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "tokenlib/device_table.h"

namespace kr460::testing {

void TokenTest::SetUp() {
  WriteTempFile("kr460.conf", {});
  setenv("KR460_CONFIG", (dir_ + "/kr460.conf").c_str(), 1);
  setenv("KR460_BACKENDS", "sim", 1);
  setenv("KR460_SIM_DIR", (dir_ + "/sim").c_str(), 1);
  for (const char *name : {"KR460_TIMEOUT_MS", "KR460_FAMILY_KEY_MODULUS",
                           "KR460_FAMILY_KEY_EXPONENT", "KR460_DEV_PIN_FILE"})
    unsetenv(name);
  platform::OverrideBackendsForTesting({&FakeBackend()});
}

void TokenTest::TearDown() {
  for (tokenlib::DeviceEntry &e : tokenlib::Table().entries) tokenlib::ResetEntry(&e, "");
  tokenlib::Table().count = 0;
  platform::OverrideBackendsForTesting({});
  FakeDevices().clear();
}

KRContext TokenTest::Open(FakeDevice &dev) {
  KRContext ctx[KR_DEVICE_TABLE_SIZE];
  uint32_t count = KR_DEVICE_TABLE_SIZE;
  EXPECT_EQ(KREnumTokens(ctx, &count), KR_OK);
  uint32_t index = 0;
  while (index < count && FakeDevices()[index].get() != &dev) ++index;
  EXPECT_LT(index, count);
  EXPECT_EQ(KROpenToken(&ctx[index]), KR_OK);
  dev.commands.clear();
  return ctx[index];
}

std::string TokenTest::WriteTempFile(const std::string &name, const Bytes &content, int mode) {
  const std::string path = dir_ + "/" + name;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
  EXPECT_GE(fd, 0);
  if (!content.empty()) {
    EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  }
  fchmod(fd, static_cast<mode_t>(mode));
  close(fd);
  return path;
}

Bytes Seq(std::size_t n, uint8_t start) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(start + i);
  return b;
}

}  // namespace kr460::testing

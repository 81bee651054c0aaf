// Discovery, open and close under Wine against the Linux `kr460-sim serve
// --tcp` (the cases of tests/flow/scan_open_cases.h), and a device path too
// long for a lock name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/flow/scan_open_cases.h"
#include "tests/windows/win_flow.h"
#include "tokenlib/device_table.h"

namespace kr460::testing {
namespace {

INSTANTIATE_TYPED_TEST_SUITE_P(Windows, ScanOpenFlow, WinFlow);

// The Windows form's alone: its device lock is a named mutex.
// A token whose device path does not fit a mutex name (the prefix and the
// path's first 255 characters are more than MAX_PATH) cannot be driven at
// all: the open fails and leaves nothing open. The long path is a long name
// of a short sim directory, through a Unix link to its own folder (with a
// long name: a path may pass through at most 40 links), since the
// simulator's Unix sockets take short paths only; as a file path it stays
// within MAX_PATH.
TEST_F(WinFlow, ATokenWithoutItsLockIsNotOpened) {
  const std::string link = "link-to-its-own-folder";
  ASSERT_EQ(RunUnixCommand(dir_, "ln -s . '" + dir_.unix_path() + "/" + link + "'"), 0)
      << UnixLog(dir_);
  std::string alias = dir_.path();
  while (alias.size() + 1 + link.size() <= 230) alias += "\\" + link;
  // The served folder's name makes the alias 245 characters long.
  const std::string name(244 - alias.size(), 's');
  sim_ = dir_ / name;
  alias += "\\" + name;
  SetEnv("KR460_SIM_DIR", alias);
  CreateToken("t1", 0x11);
  ASSERT_NO_FATAL_FAILURE(Serve());
  const std::string path = "sim:" + alias + "\\t1.tcp";
  ASSERT_GE(path.size(), 254u) << "\"Local\\\" and 254 characters exceed MAX_PATH";
  std::vector<KRContext> found;
  ASSERT_EQ(Scan(&found), KR_OK);
  ASSERT_EQ(found.size(), 1u) << alias;
  ASSERT_STREQ(tokenlib::Table().entries[found[0].index].path, path.c_str());
  EXPECT_EQ(KROpenToken(&found[0]), KR_ERR_ACCESS_DENIED);
  EXPECT_NE(std::string(KRGetLastOpenError()).find("the device lock Local\\sim:"),
            std::string::npos)
      << KRGetLastOpenError();
  EXPECT_EQ(KRCloseToken(&found[0]), KR_ERR_CONTEXT);
  const tokenlib::DeviceEntry &entry = tokenlib::Table().entries[found[0].index];
  EXPECT_FALSE(entry.has_device) << "the connection was closed again";
  EXPECT_EQ(entry.lock.mutex, nullptr);
}

}  // namespace
}  // namespace kr460::testing

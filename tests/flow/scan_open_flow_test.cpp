// Discovery, open and close against the simulator (the cases of
// scan_open_cases.h), a sim directory others may write to, and the hid
// backend without tokens.
#include <gtest/gtest.h>
#include <hidapi.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "tests/flow/scan_open_cases.h"
#include "tests/flow/sim_flow.h"

namespace kr460::testing {
namespace {

INSTANTIATE_TYPED_TEST_SUITE_P(Linux, ScanOpenFlow, SimFlow);

// Unix file modes (the Windows form's sim folder DACL is tested in
// tests/windows/sim_backend_test.cpp).
// A sim directory that others may write to is not listed: the scan notes
// "access denied" and says why, and connects to none of its sockets.
TEST_F(SimFlow, ARefusedSimDirectoryIsNotedAndNamed) {
  CreateToken("t1", 0x11);
  Serve();
  ASSERT_EQ(chmod(sim_dir_.c_str(), 0777), 0);
  uint32_t count = 7;
  EXPECT_EQ(KREnumTokens(nullptr, &count), KR_ERR_ACCESS_DENIED);
  EXPECT_EQ(count, 0u);
  const std::string why = KRGetLastSettingsError();
  EXPECT_NE(why.find("the sim directory " + sim_dir_ + " is writable by group or others"),
            std::string::npos)
      << why;
  EXPECT_TRUE(server().Requests("t1").empty());
  ASSERT_EQ(chmod(sim_dir_.c_str(), 0755), 0);
  EXPECT_EQ(KREnumTokens(nullptr, &count), KR_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 1u);
  EXPECT_STREQ(KRGetLastSettingsError(), "");
}

// The hid backend on a machine without tokens: nothing found, nothing noted
// (hidapi: the Windows form's HID is tested on Wine's own devices). Only run where hidapi lists no KR460 interface, so no real token is touched.
TEST_F(SimFlow, HidBackendWithoutTokensFindsNone) {
  if (hid_init() == 0) {
    hid_device_info *tokens = hid_enumerate(0x096E, 0x0304);
    const bool attached = tokens != nullptr;
    hid_free_enumeration(tokens);
    if (attached) GTEST_SKIP() << "a KR460 token is attached; this test leaves it alone";
  }
  setenv("KR460_BACKENDS", "hid", 1);
  uint32_t count = 7;
  EXPECT_EQ(KREnumTokens(nullptr, &count), KR_OK);
  EXPECT_EQ(count, 0u);
}

}  // namespace
}  // namespace kr460::testing

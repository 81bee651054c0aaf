// `kr460 list` against the simulator: the tokens it finds, and the reason in
// words when it finds none but an interface could not be opened.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/host/flow_fixture.h"

namespace kr460::host::testing {
namespace {

using nlohmann::json;
using ListCommand = Flow;

TEST_F(ListCommand, ShowsEachTokenAndWhyNoneWasFound) {
  ProcessResult r = Kr460({"list"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The customer code of a fresh token, as GetCustomerName shows it.
  EXPECT_EQ(r.out, "0  sim:" + (sim_ / "t1.sock").string() + "  serial " + kSerialHex +
                       "  customer code 42C4B0E3\n");
  r = Kr460({"list", "--json"});
  EXPECT_EQ(json::parse(r.out)["tokens"],
            json::parse(R"([{"index":0,"path":"sim:)" + (sim_ / "t1.sock").string() +
                        R"(","serial":"0011223344556677","customer_code":"42C4B0E3"}])"));

  server_->Unplug("t1");
  r = Kr460({"list"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "no token found\n");

  kr460sim::PoseSpec locked;
  locked.name = "locked";
  locked.open_status = 2;  // access denied
  server_->Pose(locked);
  r = Kr460({"list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("permission denied"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("udev"), std::string::npos) << r.err;
  r = Kr460({"list", "--json"});
  json j = json::parse(r.out);
  EXPECT_TRUE(j["tokens"].empty());
  EXPECT_NE(j["reason"].get<std::string>().find("permission denied"), std::string::npos);
}

// True when the kernel lists a HID interface with a KR460 token's IDs.
bool TokenAttached() {
  std::error_code ec;
  for (const auto &e : std::filesystem::directory_iterator("/sys/class/hidraw", ec)) {
    std::ifstream in(e.path() / "device" / "uevent");
    std::stringstream text;
    text << in.rdbuf();
    if (text.str().find("0000096E:00000304") != std::string::npos) return true;
  }
  return false;
}

// With the sim backend off, a sim directory that exists is pointed out. The
// hid backend is scanned here, so only where no token is attached.
TEST_F(ListCommand, SaysWhenASimDirectoryIsLeftUnscanned) {
  if (TokenAttached()) GTEST_SKIP() << "a KR460 token is attached; this test leaves it alone";
  setenv("KR460_BACKENDS", "hid", 1);
  ProcessResult r = Kr460({"list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "no token found\n");
  EXPECT_NE(r.err.find("note: simulated tokens are not scanned"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(sim_.string()), std::string::npos) << r.err;
  r = Kr460({"list", "--json"});
  ASSERT_EQ(json::parse(r.out)["notes"].size(), 1u) << r.out;

  world_.StopServing();
  std::filesystem::remove_all(sim_);
  r = Kr460({"list"});
  EXPECT_EQ(r.err, "");
  setenv("KR460_BACKENDS", "sim", 1);
}

}  // namespace
}  // namespace kr460::host::testing

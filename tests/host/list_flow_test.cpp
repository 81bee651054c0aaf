// `kr460 list` against the simulator: the tokens it finds, and the reason in
// words when it finds none but an interface could not be opened.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kr460::host::testing

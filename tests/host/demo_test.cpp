// `kr460 demo`, the project's main job, end to end.
#include <gtest/gtest.h>

#include "tests/host/run_process.h"

namespace kr460::host::testing {
namespace {

TEST(Demo, EveryStepGivesWhatItShould) {
  ProcessResult r = RunProcess({Kr460Path(), "demo"}, "");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("FAILED"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("KR460App.Sign("), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("OpenSSL: the signature verifies"), std::string::npos) << r.out;
  // The PINs and the triple-DES key are masked.
  EXPECT_NE(r.out.find("KR460App.VerifyPIN(0, ********)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("KR460App.SetTDESKey(********)"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace kr460::host::testing

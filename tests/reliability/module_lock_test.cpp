// The application control's module lock: eight threads call methods of two
// instances at once. Built under ThreadSanitizer too (the tsan preset), where
// any data race ends the run.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "kr460/kr460app.hpp"
#include "tests/reliability/world.h"

namespace kr460::reliability {
namespace {

TEST(ModuleLock, EightThreadsOnTwoInstancesGetTheirOwnAnswers) {
  World world;
  world.AddIssuedToken("t1");
  world.Serve();

  std::optional<KR460App> apps[2] = {KR460App::Create(), KR460App::Create()};
  ASSERT_TRUE(apps[0] && apps[1]);
  ASSERT_EQ(apps[0]->Open(), 0);
  // The token state is the module's: the second instance sees the PIN marks.
  ASSERT_EQ(apps[1]->VerifyPIN(0, kUserPin), 0);
  ASSERT_EQ(apps[0]->VerifyPIN(1, kDevPin), 0);

  constexpr int kThreads = 8;
  constexpr int kRounds = 40;
  std::vector<std::string> faults(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      KR460App &app = *apps[t % 2];
      const uint32_t offset = 2000 + 32u * static_cast<uint32_t>(t);
      for (int k = 0; k < kRounds && faults[t].empty(); ++k) {
        char text[24];
        std::snprintf(text, sizeof text, "thread%d-%d", t, k);
        const std::string mine = text;
        if (app.Write(offset, static_cast<uint32_t>(mine.size() + 1), mine) != 0)
          faults[t] = "Write failed";
        else if (app.ReadData(static_cast<int32_t>(offset), 24) != mine)
          faults[t] = "ReadData gave another answer";
        else if (app.GetSN() != "0011223344556600")
          faults[t] = "GetSN gave another answer";
        else if (auto hex = app.TDESEncrypt(mine); !hex || app.TDESDecrypt(*hex) != mine)
          faults[t] = "the triple-DES round trip failed";
      }
    });
  }
  for (auto &th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(faults[t], "") << "thread " << t;
  apps[0]->Close();
}

}  // namespace
}  // namespace kr460::reliability

// Eight `kr460 script` processes share one simulated token (served by a
// separate simulator process) and make 1000 method calls each through the
// application control: writes to their own stretch of the data file, reads
// of it, and runs of the triple-DES programs. Every answer must be the
// caller's own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/reliability/world.h"

namespace kr460::reliability {
namespace {

using nlohmann::json;

constexpr int kProcesses = 8;
constexpr int kCalls = 1000;  // per process, after the opening calls

json Ok(int status) { return json{{"hr", status == 0 ? 0 : 1}, {"retval", status}}; }

// Drives one host; returns the first wrong answer, or "".
std::string Drive(int p) {
  ScriptProcess host;
  int id = 0;
  auto ask = [&](const std::string &method, const json &args) {
    json r = host.Ask(Call(++id, "a", method, args));
    return r.is_object() && r.contains("result") ? r["result"] : r;
  };
  host.Ask(Create(++id, "KR460App.KR460", "a"));
  for (auto [method, args] : {std::pair<const char *, json>{"Open", json::array()},
                              {"VerifyPIN", {0, kUserPin}},
                              {"VerifyPIN", {1, kDevPin}}}) {
    json r = ask(method, args);
    if (r != Ok(0)) return std::string(method) + " answered " + r.dump();
  }
  const int offset = 1000 + 32 * p;
  std::string hex;
  for (int k = 0; k < kCalls; ++k) {
    char text[17];
    std::snprintf(text, sizeof text, "p%d-call%06d", p, k / 4);
    json r, want;
    switch (k % 4) {
      case 0:
        r = ask("Write", {offset, std::strlen(text) + 1, text});  // with its zero byte
        want = Ok(0);
        break;
      case 1:
        r = ask("ReadData", {offset, 16});
        want = json{{"hr", 0}, {"retval", text}};
        break;
      case 2:
        r = ask("TDESEncrypt", {text});
        if (r.value("hr", -1) == 0 && r["retval"].is_string()) {
          hex = r["retval"];
          continue;
        }
        break;
      case 3:
        r = ask("TDESDecrypt", {hex});
        want = json{{"hr", 0}, {"retval", text}};
        break;
    }
    if (r != want)
      return "process " + std::to_string(p) + " call " + std::to_string(k) + ": " + r.dump();
  }
  return {};
}

TEST(Load, EightProcessesShareOneTokenAndEveryAnswerIsTheirOwn) {
  World world;
  world.AddIssuedToken("t1");
  world.StartSimProcess();

  std::vector<std::string> faults(kProcesses);
  const auto start = std::chrono::steady_clock::now();
  {
    std::vector<std::thread> drivers;
    for (int p = 0; p < kProcesses; ++p) drivers.emplace_back([&, p] { faults[p] = Drive(p); });
    for (auto &t : drivers) t.join();
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (const std::string &f : faults) EXPECT_EQ(f, "");

  // Each call of the loop is one exchange with the token (a write of 16
  // bytes, one run of the read program, one run of a triple-DES program);
  // Open and the two PIN checks take five.
  const int exchanges = kProcesses * (kCalls + 5);
  std::printf("load: %d processes x %d calls in %.2f s, %.0f exchanges/s\n", kProcesses, kCalls,
              seconds, exchanges / seconds);
  ::testing::Test::RecordProperty("exchanges_per_second", static_cast<int>(exchanges / seconds));
}

}  // namespace
}  // namespace kr460::reliability

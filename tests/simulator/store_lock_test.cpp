// One server per store: a second server on a served store, in this process or
// another, is refused, and the store is free again once the server is gone.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/simulator/sim_fixture.h"

namespace simtest {
namespace {

// The message names the store; anything else thrown fails the test.
void ExpectServedElsewhere(const std::filesystem::path& store, const std::filesystem::path& sim) {
  try {
    kr460sim::Server second(store, sim);
    ADD_FAILURE() << "a second server took " << store;
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "store " + store.string() + " is being served by another simulator");
  }
}

bool Serves(const std::filesystem::path& sim, const std::string& name) {
  Client c(sim / (name + ".sock"));
  return c.connected() && c.OpenSession().has_value();
}

TEST(SimStoreLock, ASecondServerInThisProcessIsRefusedUntilTheFirstStops) {
  TempDir d;
  const auto store = d.path() / "store";
  kr460sim::CreateToken(store, MakeToken("tok"));
  kr460sim::Server first(store, d.path() / "sim");
  ExpectServedElsewhere(store, d.path() / "sim2");
  EXPECT_FALSE(std::filesystem::exists(d.path() / "sim2"));  // refused before it touched anything
  EXPECT_TRUE(Serves(d.path() / "sim", "tok"));
  struct stat st {};
  ASSERT_EQ(::stat((store / ".lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  first.Stop();
  kr460sim::Server again(store, d.path() / "sim2");
  EXPECT_TRUE(Serves(d.path() / "sim2", "tok"));
  ExpectServedElsewhere(store, d.path() / "sim");
}

// While a child process serves the store: no server here, no removal, but a
// new token may be created; once the child is killed the store is free.
TEST(SimStoreLock, AServerInAChildProcessHoldsTheStore) {
  TempDir d;
  const auto store = d.path() / "store", sim = d.path() / "sim";
  kr460sim::CreateToken(store, MakeToken("tok"));
  ChildProcess child = ServeInChild(store, sim);
  ASSERT_TRUE(child.started());
  ExpectServedElsewhere(store, d.path() / "sim2");
  EXPECT_THROW(kr460sim::RemoveToken(store, "tok"), std::runtime_error);
  EXPECT_TRUE(std::filesystem::exists(store / "tok.token"));
  kr460sim::CreateToken(store, MakeToken("new"));

  ::kill(child.pid(), SIGKILL);
  ASSERT_TRUE(WIFSIGNALED(child.Wait()));
  kr460sim::Server after(store, d.path() / "sim2");
  EXPECT_TRUE(Serves(d.path() / "sim2", "tok"));
  EXPECT_TRUE(Serves(d.path() / "sim2", "new"));
}

// A child forked while this process serves the store does not keep the
// store locked after the server here stops.
TEST(SimStoreLock, AForkedChildDoesNotKeepItsParentsHold) {
  TempDir d;
  const auto store = d.path() / "store";
  kr460sim::CreateToken(store, MakeToken("tok"));
  auto first = std::make_unique<kr460sim::Server>(store, d.path() / "sim");
  ChildProcess child = ChildProcess::Fork([](int ready) -> int {
    (void)!::write(ready, "x", 1);
    for (;;) ::pause();
  });
  ASSERT_TRUE(child.started());
  ExpectServedElsewhere(store, d.path() / "sim2");
  first.reset();
  kr460sim::Server again(store, d.path() / "sim2");  // the child still runs
  EXPECT_TRUE(Serves(d.path() / "sim2", "tok"));
}

}  // namespace
}  // namespace simtest

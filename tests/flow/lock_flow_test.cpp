// The device lock (the cases of lock_cases.h) with this process and a
// forked one driving one token of the simulator in this process.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "tests/flow/lock_cases.h"
#include "tests/flow/sim_flow.h"

namespace kr460::testing {
namespace {

class SimLockFlow : public SimFlow {
 protected:
  static constexpr int kQueriesPerThread = 400;
  // The unlocked run stops at its first mixed-up answer; this only bounds it.
  static constexpr int kUnlockedQueriesPerThread = 20000;

  // In shared anonymous memory, which the forked process keeps.
  class SharedTally {
   public:
    SharedTally() {
      void *p =
          mmap(nullptr, sizeof(Tally), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
      if (p == MAP_FAILED) std::abort();
      tally_ = new (p) Tally;
    }
    ~SharedTally() { munmap(tally_, sizeof(Tally)); }
    SharedTally(const SharedTally &) = delete;
    SharedTally &operator=(const SharedTally &) = delete;
    Tally *operator->() { return tally_; }
    Tally *get() { return tally_; }

   private:
    Tally *tally_ = nullptr;
  };

  void RunTwoProcesses(bool locked, Tally *tally) {
    const int queries = locked ? kQueriesPerThread : kUnlockedQueriesPerThread;
    KRContext ctx = OpenFirst();
    int opened[2];
    if (pipe(opened) != 0) std::abort();
    const pid_t child = fork();
    if (child < 0) std::abort();
    if (child == 0) {
      std::vector<KRContext> found;
      if (Scan(&found) != KR_OK || found.empty() || KROpenToken(&found[0]) != KR_OK) _exit(2);
      const char ready = 1;
      if (write(opened[1], &ready, 1) != 1) _exit(3);
      Drive(found[0], locked, 5, queries, tally);
      KRCloseToken(&found[0]);
      _exit(0);
    }
    // Both start once the child's open is done: an unlocked run would
    // otherwise break into the open's own exchanges.
    close(opened[1]);
    char ready = 0;
    EXPECT_EQ(read(opened[0], &ready, 1), 1) << "the child could not open the token";
    close(opened[0]);
    Drive(ctx, locked, 0, queries, tally);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    EXPECT_EQ(KRCloseToken(&ctx), KR_OK);
  }
};

INSTANTIATE_TYPED_TEST_SUITE_P(Linux, LockFlow, SimLockFlow);

}  // namespace
}  // namespace kr460::testing

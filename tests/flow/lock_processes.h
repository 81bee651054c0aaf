// The Linux lock fixture of lock_cases.h over a flow form (SimFlow, HidFlow):
// a tally in shared anonymous memory, and this process with forked ones
// driving one token, each with its own scan, open, handle and lock.
#pragma once
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "tests/flow/lock_cases.h"

namespace kr460::testing {

template <typename Base>
class ProcessLockFlow : public Base {
 protected:
  static constexpr int kQueriesPerThread = 400;
  // The unlocked run stops at its first mixed-up answer; this only bounds it.
  static constexpr int kUnlockedQueriesPerThread = 20000;

  // In shared anonymous memory, which the forked processes keep.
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

  void RunTwoProcesses(bool locked, Tally *tally) { RunProcesses(2, locked, tally); }

  // This process and `processes - 1` forked ones.
  void RunProcesses(int processes, bool locked, Tally *tally) {
    const int queries = locked ? kQueriesPerThread : kUnlockedQueriesPerThread;
    KRContext ctx = this->OpenFirst();
    std::vector<pid_t> children;
    for (int p = 1; p < processes; ++p) {
      int opened[2];
      if (pipe(opened) != 0) std::abort();
      const pid_t child = fork();
      if (child < 0) std::abort();
      if (child == 0) {
        std::vector<KRContext> found;
        if (this->Scan(&found) != KR_OK || found.empty() || KROpenToken(&found[0]) != KR_OK)
          _exit(2);
        const char ready = 1;
        if (write(opened[1], &ready, 1) != 1) _exit(3);
        Drive(found[0], locked, 5 * p, queries, tally);
        KRCloseToken(&found[0]);
        _exit(0);
      }
      // All start once every open is done: an unlocked run would otherwise
      // break into the opens' own exchanges.
      close(opened[1]);
      char ready = 0;
      EXPECT_EQ(read(opened[0], &ready, 1), 1) << "a child could not open the token";
      close(opened[0]);
      children.push_back(child);
    }
    Drive(ctx, locked, 0, queries, tally);
    for (const pid_t child : children) {
      int status = 0;
      EXPECT_EQ(waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    }
    EXPECT_EQ(KRCloseToken(&ctx), KR_OK);
  }
};

}  // namespace kr460::testing

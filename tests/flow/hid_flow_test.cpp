// The flow cases of both forms (scan and open, faults, the device lock) over
// the `hid` backend: hidapi and libudev reach the simulator's tokens as
// hidraw nodes of the hidraw world.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "tests/flow/fault_cases.h"
#include "tests/flow/hid_flow.h"
#include "tests/flow/lock_processes.h"
#include "tests/flow/scan_open_cases.h"

namespace kr460::testing {
namespace {

INSTANTIATE_TYPED_TEST_SUITE_P(Hid, ScanOpenFlow, HidFlow);
INSTANTIATE_TYPED_TEST_SUITE_P(Hid, FaultFlow, HidFlow);

using HidLockFlow = ProcessLockFlow<HidFlow>;
INSTANTIATE_TYPED_TEST_SUITE_P(Hid, LockFlow, HidLockFlow);

// Three processes, three threads in each, share one token: the lock is the
// node itself (flock on /dev/hidrawN), so only it keeps the answers apart.
TEST_F(HidLockFlow, ThreeProcessesShareOneTokenThroughTheNodesLock) {
  ASSERT_NO_FATAL_FAILURE(this->CreateToken("t1", 0x11));
  ASSERT_NO_FATAL_FAILURE(this->Serve());
  KRContext ctx = OpenFirst();
  ASSERT_EQ(KRVerifyPin(&ctx, kDevPin.data(), 24, KR_PIN_DEVELOPER), KR_OK);
  for (int i = 0; i < kLockFiles; ++i) {
    char id[5];
    std::snprintf(id, sizeof id, "%04X", LockFileId(i));
    ASSERT_EQ(KRCreateFile(&ctx, id, LockFileSize(i), 1), KR_OK);
  }
  ASSERT_EQ(KRCloseToken(&ctx), KR_OK);
  SharedTally tally;
  RunProcesses(3, true, tally.get());
  EXPECT_EQ(tally->wrong.load(), 0);
  EXPECT_EQ(tally->right.load(), 3 * kLockThreads * kQueriesPerThread);
}

// The listing reads the IDs of every interface, but opens only the token's:
// a keyboard's node is never opened.
TEST_F(HidFlow, AnInterfaceWithOtherIdsIsListedButNeverOpened) {
  ASSERT_NO_FATAL_FAILURE(CreateToken("t1", 0x11));
  ASSERT_NO_FATAL_FAILURE(Offer({{"kbd", 0x046D, 0xC31C, 0, 0}}));
  const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  const int kbd = inotify_add_watch(watch, DevicePath("kbd").c_str(), IN_OPEN);
  const int token = inotify_add_watch(watch, DevicePath("t1").c_str(), IN_OPEN);
  ASSERT_GE(kbd, 0);
  ASSERT_GE(token, 0);
  KRContext ctx = OpenFirst();
  EXPECT_EQ(KRCloseToken(&ctx), KR_OK);
  int kbd_opens = 0, token_opens = 0;
  alignas(struct inotify_event) char events[4096];
  for (ssize_t n; (n = read(watch, events, sizeof events)) > 0;) {
    for (char *p = events; p < events + n;) {
      const auto *e = reinterpret_cast<const struct inotify_event *>(p);
      (e->wd == kbd ? kbd_opens : token_opens) += 1;
      p += sizeof *e + e->len;
    }
  }
  close(watch);
  EXPECT_EQ(kbd_opens, 0);
  EXPECT_GT(token_opens, 0);  // the watch works
}

// An interface with the token's IDs and feature report whose input and
// output reports are not 65 bytes is no token's: the open refuses it before
// a report is sent.
TEST_F(HidFlow, AnInterfaceWithOtherReportLengthsIsRefusedAtOpen) {
  ASSERT_NO_FATAL_FAILURE(CreateToken("t1", 0x11));
  hid_.SetReportLengths("t1", {33, 33, 65});
  ASSERT_NO_FATAL_FAILURE(Serve());
  std::vector<KRContext> found;
  ASSERT_EQ(Scan(&found), KR_OK);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(KROpenToken(&found[0]), KR_ERR_NOT_CONNECTED);
  EXPECT_TRUE(server().Requests("t1").empty()) << "a report reached the interface";
  EXPECT_EQ(KRCloseToken(&found[0]), KR_ERR_CONTEXT);
}

std::atomic<int> g_signals{0};
void CountSignal(int) { g_signals.fetch_add(1, std::memory_order_relaxed); }

// A 1 ms interval timer whose SIGALRM (caught, SA_RESTART) goes to this
// thread, for as long as it lives.
class IntervalTimer {
 public:
  IntervalTimer() {
    struct sigaction sa = {};
    sa.sa_handler = CountSignal;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, &old_);
    struct sigevent sev = {};
    sev.sigev_notify = SIGEV_THREAD_ID;
    sev.sigev_signo = SIGALRM;
    sev._sigev_un._tid = static_cast<pid_t>(syscall(SYS_gettid));
    ok_ = timer_create(CLOCK_MONOTONIC, &sev, &timer_) == 0;
    const struct itimerspec every_ms = {{0, 1000000}, {0, 1000000}};
    ok_ = ok_ && timer_settime(timer_, 0, &every_ms, nullptr) == 0;
  }
  ~IntervalTimer() {
    if (ok_) timer_delete(timer_);
    sigaction(SIGALRM, &old_, nullptr);
  }
  bool ok() const { return ok_; }

 private:
  timer_t timer_{};
  struct sigaction old_ = {};
  bool ok_ = false;
};

// hidapi's read gives up when its poll is interrupted, which the kernel
// never restarts; the backend waits on for the time that is left, so a
// program with a busy timer exchanges as if it had none.
TEST_F(HidFlow, ExchangesOutlastAnIntervalTimer) {
  ASSERT_NO_FATAL_FAILURE(CreateToken("t1", 0x11));
  ASSERT_NO_FATAL_FAILURE(Serve());
  KRContext ctx = OpenFirst();
  IntervalTimer timer;
  ASSERT_TRUE(timer.ok());
  int failed = 0;
  uint8_t info[38];
  for (int i = 0; i < 1000; ++i)
    if (KRGetTokenInfo(&ctx, info) != KR_OK) ++failed;
  EXPECT_EQ(failed, 0);
  EXPECT_GT(g_signals.load(), 0);
  // The signals hide no real disconnection: pulled out as the request
  // completes, with an hour's time limit, the exchange fails at once, and so
  // does the next one, between calls.
  Setting("KR460_TIMEOUT_MS", "3600000");
  ASSERT_NO_FATAL_FAILURE(Inject("t1", "unplug_mid"));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(KRGetTokenInfo(&ctx, info), KR_ERR_COMMUNICATION);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(KRGetTokenInfo(&ctx, info), KR_ERR_FLUSH_FAILED);
  EXPECT_EQ(KRCloseToken(&ctx), KR_OK);
}

}  // namespace
}  // namespace kr460::testing

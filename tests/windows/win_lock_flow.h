// The Windows lock cases' two processes (tests/flow/lock_cases.h): this
// program and this program again, running only the child case (which calls
// DriveAsLockChild), counting into one named file mapping. WinLockFlowOn
// adds them to a form's fixture (WinFlow, WinHidFlow).
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "tests/flow/lock_cases.h"
#include "tests/windows/win_flow.h"
// After win_flow.h, which brings winsock2.h before windows.h.
#include "platform/win/unique_handle.h"

namespace kr460::testing {

inline constexpr int kLockedQueries = 150;  // per thread
// The unlocked run stops at its first mixed-up answer; this only bounds it.
inline constexpr int kUnlockedQueries = 5000;

// Shared by both processes through a named file mapping.
class NamedTally {
 public:
  explicit NamedTally(const std::string &name) {
    mapping_.reset(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                      sizeof(Tally), name.c_str()));
    const bool fresh = mapping_ && GetLastError() != ERROR_ALREADY_EXISTS;
    void *view = mapping_ ? MapViewOfFile(mapping_.get(), FILE_MAP_ALL_ACCESS, 0, 0, sizeof(Tally))
                          : nullptr;
    if (view == nullptr) std::abort();
    tally_ = fresh ? new (view) Tally : static_cast<Tally *>(view);
  }
  ~NamedTally() { UnmapViewOfFile(tally_); }
  NamedTally(const NamedTally &) = delete;
  NamedTally &operator=(const NamedTally &) = delete;
  Tally *operator->() { return tally_; }
  Tally *get() { return tally_; }

 private:
  platform::UniqueHandle mapping_;
  Tally *tally_ = nullptr;
};

inline std::string TallyName() {
  return "Local\\kr460-lock-flow-" + std::to_string(GetCurrentProcessId());
}

template <typename Base>
class WinLockFlowOn : public Base {
 protected:
  static constexpr int kQueriesPerThread = kLockedQueries;

  // This process's tally, which the second process opens by its name.
  class SharedTally : public NamedTally {
   public:
    SharedTally() : NamedTally(TallyName()) {}
  };

  void RunTwoProcesses(bool locked, Tally *tally) {
    KRContext ctx = this->OpenFirst();
    SetEnv("KR460_LOCK_CHILD", std::string(locked ? "locked " : "unlocked ") + TallyName());
    std::thread child([&] {
      EXPECT_EQ(RunThisProgram("--gtest_filter=WinLockChild.*", 120000), 0)
          << "the second process failed";
    });
    // Both start once the child's open is done: an unlocked run would
    // otherwise break into the open's own exchanges.
    EXPECT_TRUE(WaitUntil([&] { return tally->child_ready.load() != 0; }, 60000))
        << "the child did not open";
    UnsetEnv("KR460_LOCK_CHILD");
    Drive(ctx, locked, 0, locked ? kLockedQueries : kUnlockedQueries, tally);
    child.join();
    EXPECT_EQ(KRCloseToken(&ctx), KR_OK);
  }
};

// The second process: opens the first token it finds and drives it beside
// the first process.
inline void DriveAsLockChild() {
  const char *role = std::getenv("KR460_LOCK_CHILD");
  const std::string text = role;
  const bool locked = text.rfind("locked ", 0) == 0;
  NamedTally tally(text.substr(text.find(' ') + 1));
  uint32_t count = 0;
  KREnumTokens(nullptr, &count);
  std::vector<KRContext> found(count);
  ASSERT_EQ(KREnumTokens(found.data(), &count), KR_OK);
  ASSERT_EQ(KROpenToken(&found.at(0)), KR_OK);
  tally->child_ready = 1;
  Drive(found[0], locked, 5, locked ? kLockedQueries : kUnlockedQueries, tally.get());
  EXPECT_EQ(KRCloseToken(&found[0]), KR_OK);
}

}  // namespace kr460::testing

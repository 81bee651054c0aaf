// The named-mutex device lock: its name rule, exclusion between handles and
// threads, an abandoned mutex, and a name that cannot be a mutex's.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/device_lock.h"
#include "tests/windows/win_support.h"

namespace kr460::testing {
namespace {

using platform::AcquireDeviceLock;
using platform::CloseDeviceLock;
using platform::DeviceLock;
using platform::DeviceLockName;
using platform::OpenDeviceLock;
using platform::ReleaseDeviceLock;

constexpr const char *kHidPath =
    "\\\\?\\hid#vid_096e&pid_0304#7&2b3c4d5e&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
constexpr const char *kHidName =
    "RR?Rhid#vid_096e&pid_0304#7&2b3c4d5e&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";

TEST(DeviceLockName, PrefixByWindowsVersionAndBackslashesAsR) {
  struct Case {
    unsigned long major, minor;
    const char *prefix;
  };
  const Case cases[] = {
      {4, 10, ""},        {4, 90, ""},        {4, 0, "Global\\"}, {4, 3, "Global\\"},
      {5, 0, "Global\\"}, {5, 1, "Global\\"}, {5, 2, "Global\\"}, {6, 0, "Local\\"},
      {6, 1, "Local\\"},  {6, 2, "Local\\"},  {10, 0, "Local\\"}, {3, 51, "Local\\"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(DeviceLockName(kHidPath, c.major, c.minor), std::string(c.prefix) + kHidName)
        << c.major << "." << c.minor;
  // The running system is a later version.
  EXPECT_EQ(DeviceLockName(kHidPath), std::string("Local\\") + kHidName);
}

TEST(DeviceLockName, OnlyTheFirst255CharactersCount) {
  const std::string path = "sim:Z:" + std::string(300, '\\') + "t1.tcp";
  const std::string name = DeviceLockName(path.c_str(), 6, 1);
  EXPECT_EQ(name, "Local\\sim:Z:" + std::string(249, 'R'));
  // Paths that differ only beyond them share the lock.
  EXPECT_EQ(DeviceLockName((path + "x").c_str(), 6, 1), name);
}

// Another handle of the same name, used from another thread, waits while
// this one is held.
TEST(DeviceLock, HandlesOfOneNameExcludeEachOtherAcrossThreads) {
  DeviceLock mine, theirs, other;
  ASSERT_TRUE(OpenDeviceLock(&mine, "sim:Z:\\lock-test\\a.tcp"));
  ASSERT_TRUE(OpenDeviceLock(&theirs, "sim:Z:\\lock-test\\a.tcp"));
  ASSERT_TRUE(OpenDeviceLock(&other, "sim:Z:\\lock-test\\b.tcp"));
  AcquireDeviceLock(&mine);
  std::atomic<bool> got{false}, got_other{false};
  std::thread waiter([&] {
    AcquireDeviceLock(&other);  // another token's lock: free
    got_other = true;
    ReleaseDeviceLock(&other);
    AcquireDeviceLock(&theirs);
    got = true;
    ReleaseDeviceLock(&theirs);
  });
  EXPECT_TRUE(WaitUntil([&] { return got_other.load(); }, 10000)) << "another token's lock waited";
  // The waiter is now at this token's lock, which it must not get.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(got.load());
  ReleaseDeviceLock(&mine);
  waiter.join();
  EXPECT_TRUE(got.load());
  for (DeviceLock *l : {&mine, &theirs, &other}) {
    CloseDeviceLock(l);
    EXPECT_EQ(l->mutex, nullptr);
    CloseDeviceLock(l);  // closing twice is harmless
  }
}

// A holder that ended without releasing it has abandoned the mutex: the
// next waiter gets it, and holds it.
TEST(DeviceLock, AnAbandonedMutexCountsAsAcquired) {
  DeviceLock dead, next, third;
  const char *path = "sim:Z:\\lock-test\\abandoned.tcp";
  ASSERT_TRUE(OpenDeviceLock(&dead, path));
  ASSERT_TRUE(OpenDeviceLock(&next, path));
  ASSERT_TRUE(OpenDeviceLock(&third, path));
  std::thread([&] { AcquireDeviceLock(&dead); }).join();  // ends holding it
  AcquireDeviceLock(&next);
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    AcquireDeviceLock(&third);
    got = true;
    ReleaseDeviceLock(&third);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(got.load()) << "the abandoned mutex is held by its new owner";
  ReleaseDeviceLock(&next);
  waiter.join();
  EXPECT_TRUE(got.load());
  for (DeviceLock *l : {&dead, &next, &third}) CloseDeviceLock(l);
}

// A name longer than a mutex name may be (the prefix and 255 characters
// exceed MAX_PATH) gives no lock.
TEST(DeviceLock, ANameTooLongForAMutexGivesNoLock) {
  const std::string path = "sim:Z:\\" + std::string(280, 'x');
  DeviceLock lock;
  EXPECT_FALSE(OpenDeviceLock(&lock, path.c_str()));
  EXPECT_EQ(lock.mutex, nullptr);
  EXPECT_TRUE(OpenDeviceLock(&lock, path.substr(0, 200).c_str()));
  CloseDeviceLock(&lock);
}

}  // namespace
}  // namespace kr460::testing

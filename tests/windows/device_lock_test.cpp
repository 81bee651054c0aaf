// The named-mutex device lock: its name rule, exclusion between handles and
// threads, an abandoned mutex, a name that cannot be a mutex's, the mutex's
// security, one made first by another account, and the bounded wait.
#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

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

constexpr uint32_t kWait = 30000;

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
  ASSERT_TRUE(AcquireDeviceLock(&mine, kWait));
  std::atomic<bool> got{false}, got_other{false};
  std::thread waiter([&] {
    ASSERT_TRUE(AcquireDeviceLock(&other, kWait));  // another token's lock: free
    got_other = true;
    ReleaseDeviceLock(&other);
    ASSERT_TRUE(AcquireDeviceLock(&theirs, kWait));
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
  std::thread([&] { ASSERT_TRUE(AcquireDeviceLock(&dead, kWait)); }).join();  // ends holding it
  ASSERT_TRUE(AcquireDeviceLock(&next, kWait));
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    ASSERT_TRUE(AcquireDeviceLock(&third, kWait));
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

// The mutex admits the caller's account, SYSTEM and Administrators and
// nobody else, and inherits nothing.
TEST(DeviceLock, TheMutexAdmitsOnlyTheCallerSystemAndAdministrators) {
  DeviceLock lock;
  const char *path = "sim:Z:\\lock-test\\security.tcp";
  ASSERT_TRUE(OpenDeviceLock(&lock, path));
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_EQ(GetSecurityInfo(static_cast<HANDLE>(lock.mutex), SE_KERNEL_OBJECT,
                            DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &sd),
            static_cast<DWORD>(ERROR_SUCCESS));
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(sd, &control, &revision));
  EXPECT_TRUE(control & SE_DACL_PROTECTED);
  ASSERT_NE(dacl, nullptr);
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  BYTE user[256];
  DWORD size = sizeof user;
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, user, size, &size));
  CloseHandle(token);
  PSID me = reinterpret_cast<TOKEN_USER *>(user)->User.Sid;
  int mine = 0, system = 0, admins = 0;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void *ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, &ace));
    ASSERT_EQ(static_cast<ACE_HEADER *>(ace)->AceType, ACCESS_ALLOWED_ACE_TYPE);
    PSID sid = &static_cast<ACCESS_ALLOWED_ACE *>(ace)->SidStart;
    if (EqualSid(sid, me))
      ++mine;
    else if (IsWellKnownSid(sid, WinLocalSystemSid))
      ++system;
    else if (IsWellKnownSid(sid, WinBuiltinAdministratorsSid))
      ++admins;
    else
      ADD_FAILURE() << "an entry for another account";
  }
  EXPECT_EQ(dacl->AceCount, 3);
  EXPECT_EQ(mine + system + admins, 3);
  LocalFree(sd);
  // A second open of the name, as the other control would, shares it.
  DeviceLock again;
  std::string why;
  EXPECT_TRUE(OpenDeviceLock(&again, path, &why)) << why;
  CloseDeviceLock(&again);
  CloseDeviceLock(&lock);
}

// A mutex that another account made under the name first (so that it
// could hold the token) is refused, and the refusal says why.
TEST(DeviceLock, AMutexMadeByAnotherAccountIsRefused) {
  const char *path = "sim:Z:\\lock-test\\squatted.tcp";
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
      L"O:S-1-5-21-1004336348-1177238915-682003330-1010D:(A;;GA;;;WD)", SDDL_REVISION_1, &sd,
      nullptr));
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  HANDLE squatter = CreateMutexA(&sa, FALSE, DeviceLockName(path).c_str());
  LocalFree(sd);
  ASSERT_NE(squatter, nullptr);
  DeviceLock lock;
  std::string why;
  EXPECT_FALSE(OpenDeviceLock(&lock, path, &why));
  EXPECT_EQ(lock.mutex, nullptr);
  EXPECT_NE(why.find("made by another account"), std::string::npos) << why;
  CloseHandle(squatter);
  // Gone with its last handle: the name is free again.
  EXPECT_TRUE(OpenDeviceLock(&lock, path, &why)) << why;
  CloseDeviceLock(&lock);
}

// The wait ends at the time limit while another thread holds the lock, and
// succeeds once it is free.
TEST(DeviceLock, TheWaitEndsAtTheTimeLimit) {
  DeviceLock mine, theirs;
  const char *path = "sim:Z:\\lock-test\\bounded.tcp";
  ASSERT_TRUE(OpenDeviceLock(&mine, path));
  ASSERT_TRUE(OpenDeviceLock(&theirs, path));
  ASSERT_TRUE(AcquireDeviceLock(&mine, kWait));
  std::thread([&] { EXPECT_FALSE(AcquireDeviceLock(&theirs, 100)); }).join();
  ReleaseDeviceLock(&mine);
  std::thread([&] {
    EXPECT_TRUE(AcquireDeviceLock(&theirs, 100));
    ReleaseDeviceLock(&theirs);
  }).join();
  CloseDeviceLock(&mine);
  CloseDeviceLock(&theirs);
}

}  // namespace
}  // namespace kr460::testing

// The device lock: exclusion between threads and between processes, release
// by a holder that was killed, and the lock files and nodes that are refused
// (planted by someone else, or not what they should be) with the cause named.
#include "platform/device_lock.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/settings.h"
#include "platform/linux/unique_fd.h"
#include "tests/support/temp_dir.h"

namespace kr460::platform {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Counts overlapping stays in a critical section; lives in shared memory so
// that forked processes count into it too.
struct Overlap {
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> entries{0};

  void Stay() {
    if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
    entries.fetch_add(1);
    usleep(100);
    inside.fetch_sub(1);
  }
};

Overlap *SharedOverlap() {
  void *p =
      mmap(nullptr, sizeof(Overlap), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) std::abort();
  return new (p) Overlap;
}

using Opener = std::function<bool(DeviceLock *, std::string *)>;

// Two processes, each with its own lock handle on the same token. `locked`
// false runs the same loops without the lock, which shows that the loops do
// collide when nothing keeps them apart.
int RunTwoProcesses(const Opener &open_lock, bool locked) {
  Overlap *overlap = SharedOverlap();
  std::vector<pid_t> children;
  for (int c = 0; c < 2; ++c) {
    const pid_t pid = fork();
    if (pid < 0) std::abort();
    if (pid == 0) {
      DeviceLock lock;
      std::string why;
      if (!open_lock(&lock, &why)) _exit(2);
      for (int i = 0; i < 200; ++i) {
        if (locked && !AcquireDeviceLock(&lock, kDefaultTimeoutMs)) _exit(3);
        overlap->Stay();
        if (locked) ReleaseDeviceLock(&lock);
      }
      CloseDeviceLock(&lock);
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      std::abort();
  }
  const int overlaps = overlap->entries.load() == 400 ? overlap->overlaps.load() : -1;
  munmap(overlap, sizeof(Overlap));
  return overlaps;
}

// A lock file in a private directory, as the sim backend keeps one beside
// each socket.
class LockFileTest : public ::testing::Test {
 protected:
  bool Open(DeviceLock *lock, std::string *why, const std::string &name = "t.sock.lock") {
    UniqueFd dir(open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return OpenDeviceLockFile(dir.get(), dir_.path().string(), name, geteuid(), lock, why);
  }
  Opener opener() {
    return [this](DeviceLock *lock, std::string *why) { return Open(lock, why); };
  }

  testsupport::TempDir dir_;
  const std::string file_ = dir_ / "t.sock.lock";
};

TEST_F(LockFileTest, IsCreatedPrivateAndFoundAgain) {
  DeviceLock lock;
  std::string why;
  ASSERT_TRUE(Open(&lock, &why)) << why;
  struct stat st;
  ASSERT_EQ(stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(fcntl(lock.fd, F_GETFD) & FD_CLOEXEC, 0);
  CloseDeviceLock(&lock);
  EXPECT_EQ(lock.fd, -1);
  ASSERT_TRUE(Open(&lock, &why)) << why;
  struct stat again;
  ASSERT_EQ(fstat(lock.fd, &again), 0);
  EXPECT_EQ(again.st_ino, st.st_ino);
  CloseDeviceLock(&lock);
}

TEST_F(LockFileTest, ThreadsSharingOneEntryExcludeEachOther) {
  DeviceLock lock;
  std::string why;
  ASSERT_TRUE(Open(&lock, &why)) << why;
  Overlap overlap;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 150; ++i) {
        ASSERT_TRUE(AcquireDeviceLock(&lock, kDefaultTimeoutMs));
        overlap.Stay();
        ReleaseDeviceLock(&lock);
      }
    });
  }
  for (std::thread &t : threads) t.join();
  CloseDeviceLock(&lock);
  EXPECT_EQ(overlap.entries.load(), 600);
  EXPECT_EQ(overlap.overlaps.load(), 0);
}

TEST_F(LockFileTest, ProcessesExcludeEachOther) {
  EXPECT_EQ(RunTwoProcesses(opener(), true), 0);
  EXPECT_GT(RunTwoProcesses(opener(), false), 0);
}

TEST_F(LockFileTest, AKilledHolderReleasesIt) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    DeviceLock lock;
    std::string why;
    if (!Open(&lock, &why)) _exit(2);
    if (!AcquireDeviceLock(&lock, kDefaultTimeoutMs)) _exit(4);
    const char held = 1;
    if (write(ready[1], &held, 1) != 1) _exit(3);
    pause();
    _exit(0);
  }
  char held = 0;
  ASSERT_EQ(read(ready[0], &held, 1), 1);
  close(ready[0]);
  close(ready[1]);

  // Another handle on the same file sees it taken, without waiting.
  const int probe = open(file_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  EXPECT_NE(flock(probe, LOCK_EX | LOCK_NB), 0);

  ASSERT_EQ(kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(flock(probe, LOCK_EX | LOCK_NB), 0);
  flock(probe, LOCK_UN);
  close(probe);

  DeviceLock lock;
  std::string why;
  ASSERT_TRUE(Open(&lock, &why)) << why;
  ASSERT_TRUE(AcquireDeviceLock(&lock, kDefaultTimeoutMs));
  ReleaseDeviceLock(&lock);
  CloseDeviceLock(&lock);
}

struct Planted {
  const char *name;
  std::function<void(const std::string &file, const std::string &elsewhere)> plant;
  const char *cause;
};

// What someone may leave at the lock's name: each is refused at once, with
// the file and the cause in the message, and nothing behind it is touched.
TEST_F(LockFileTest, PlantedFilesAreRefusedNamingTheCause) {
  const Planted cases[] = {
      {"FIFO", [](const std::string &f, const std::string &) { mkfifo(f.c_str(), 0600); },
       "not a regular file"},
      {"symbolic link",
       [](const std::string &f, const std::string &elsewhere) {
         if (symlink(elsewhere.c_str(), f.c_str()) != 0) std::abort();
       },
       "symbolic link"},
      {"dangling symbolic link",
       [](const std::string &f, const std::string &elsewhere) {
         if (symlink((elsewhere + ".missing").c_str(), f.c_str()) != 0) std::abort();
       },
       "symbolic link"},
      {"another user's file",
       [](const std::string &f, const std::string &) {
         std::ofstream{f};
         chmod(f.c_str(), 0600);
         if (chown(f.c_str(), 65534, 65534) != 0) std::abort();
       },
       "belongs to uid 65534"},
      {"a file open to others",
       [](const std::string &f, const std::string &) {
         std::ofstream{f};
         chmod(f.c_str(), 0644);
       },
       "open to group or others"},
      {"directory", [](const std::string &f, const std::string &) { mkdir(f.c_str(), 0700); },
       "cannot open"},
  };
  testsupport::TempDir outside;
  const std::string elsewhere = outside / "target";
  for (const Planted &c : cases) {
    SCOPED_TRACE(c.name);
    if (geteuid() != 0 && std::string(c.name) == "another user's file") continue;  // chown
    std::ofstream(elsewhere) << "untouched";
    chmod(elsewhere.c_str(), 0600);
    c.plant(file_, elsewhere);
    DeviceLock lock;
    std::string why;
    EXPECT_FALSE(Open(&lock, &why));
    EXPECT_EQ(lock.fd, -1);
    EXPECT_THAT(why, HasSubstr(file_));
    EXPECT_THAT(why, HasSubstr(c.cause));
    EXPECT_FALSE(std::filesystem::exists(elsewhere + ".missing"));
    std::ifstream in(elsewhere);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "untouched");
    std::filesystem::remove_all(file_);
  }
}

// A real token's lock is its device node. The node here is a private copy
// of the null device, made with mknod, so that nothing else shares it.
TEST(DeviceNodeLock, ProcessesExcludeEachOtherOnTheNode) {
  testsupport::TempDir dir;
  const std::string node = dir / "hidraw-like";
  if (mknod(node.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0)
    GTEST_SKIP() << "cannot make a device node here (needs root): " << std::strerror(errno);
  DeviceLock probe;
  std::string why;
  if (!OpenDeviceNodeLock(node.c_str(), &probe, &why))
    GTEST_SKIP() << "device nodes cannot be opened here (a nodev mount?): " << why;
  CloseDeviceLock(&probe);
  const Opener on_node = [&node](DeviceLock *lock, std::string *w) {
    return OpenDeviceNodeLock(node.c_str(), lock, w);
  };
  EXPECT_EQ(RunTwoProcesses(on_node, true), 0);
  EXPECT_GT(RunTwoProcesses(on_node, false), 0);
}

TEST(DeviceNodeLock, WhatIsNotADeviceNodeIsRefused) {
  testsupport::TempDir dir;
  const std::string file = dir / "plain";
  std::ofstream(file) << "x";
  DeviceLock lock;
  std::string why;
  EXPECT_FALSE(OpenDeviceNodeLock(file.c_str(), &lock, &why));
  EXPECT_THAT(why, HasSubstr("not a device node"));
  EXPECT_FALSE(OpenDeviceNodeLock((dir / "gone").c_str(), &lock, &why));
  EXPECT_THAT(why, HasSubstr("cannot open the device node " + (dir / "gone")));
  EXPECT_THAT(why, Not(HasSubstr("udev")));
  EXPECT_EQ(lock.fd, -1);
}

}  // namespace
}  // namespace kr460::platform

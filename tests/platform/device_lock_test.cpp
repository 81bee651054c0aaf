// The device lock: lock file names, exclusion between threads and between
// processes, and release by a holder that was killed.
#include "platform/device_lock.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/temp_dir.h"

namespace kr460::platform {
namespace {

TEST(DeviceLock, FileNamesAreDistinctFlatAndStable) {
  const std::string long_a = "sim:/" + std::string(300, 'a') + "/x.sock";
  const std::string long_b = "sim:/" + std::string(300, 'a') + "/y.sock";
  const std::string long_slashes = "sim:" + std::string(200, '/');
  // Pairs that a careless escape would merge.
  const std::vector<std::string> paths = {
      "/dev/hidraw0", "/dev/hidraw1", "sim:/tmp/a.sock", "sim:/tmp/a%2Fb", "sim:/tmp/a/b",
      "sim:/tmp/a_b", "sim:/tmp/a~b",  "R",             "\\",           long_a,
      long_b,         long_slashes,    long_slashes + "/",
  };
  std::set<std::string> names;
  for (const std::string &p : paths) {
    const std::string name = DeviceLockFileName(p.c_str());
    SCOPED_TRACE(p);
    EXPECT_TRUE(names.insert(name).second) << "shared name " << name;
    EXPECT_EQ(name.find('/'), std::string::npos);
    EXPECT_LE(name.size(), 255u);
    EXPECT_EQ(name, DeviceLockFileName(p.c_str()));
  }
  EXPECT_EQ(DeviceLockFileName("sim:/tmp/a.sock"), "kr460-sim%3A%2Ftmp%2Fa.sock.lock");
}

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
  void *p = mmap(nullptr, sizeof(Overlap), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                 -1, 0);
  if (p == MAP_FAILED) std::abort();
  return new (p) Overlap;
}

class DeviceLockTest : public ::testing::Test {
 protected:
  void TearDown() override { unlink(DeviceLockFilePath(path_.c_str()).c_str()); }
  testing::TempDir dir_;
  const std::string path_ = "sim:" + (dir_ / "token.sock");
};

TEST_F(DeviceLockTest, LockFileIsSharedByEveryUser) {
  DeviceLock lock;
  ASSERT_TRUE(OpenDeviceLock(&lock, path_.c_str()));
  struct stat st;
  ASSERT_EQ(stat(DeviceLockFilePath(path_.c_str()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);
  EXPECT_NE(fcntl(lock.fd, F_GETFD) & FD_CLOEXEC, 0);
  CloseDeviceLock(&lock);
  // Opening again finds the same file.
  ASSERT_TRUE(OpenDeviceLock(&lock, path_.c_str()));
  CloseDeviceLock(&lock);
  EXPECT_EQ(lock.fd, -1);
}

TEST_F(DeviceLockTest, ThreadsSharingOneEntryExcludeEachOther) {
  DeviceLock lock;
  ASSERT_TRUE(OpenDeviceLock(&lock, path_.c_str()));
  Overlap overlap;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 150; ++i) {
        AcquireDeviceLock(&lock);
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

// Two processes, each with its own lock handle on the same device path.
// `locked` false runs the same loops without the lock, which shows that the
// loops do collide when nothing keeps them apart.
int RunTwoProcesses(const std::string &path, bool locked) {
  Overlap *overlap = SharedOverlap();
  std::vector<pid_t> children;
  for (int c = 0; c < 2; ++c) {
    const pid_t pid = fork();
    if (pid < 0) std::abort();
    if (pid == 0) {
      DeviceLock lock;
      if (!OpenDeviceLock(&lock, path.c_str())) _exit(2);
      for (int i = 0; i < 200; ++i) {
        if (locked) AcquireDeviceLock(&lock);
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

TEST_F(DeviceLockTest, ProcessesExcludeEachOther) {
  EXPECT_EQ(RunTwoProcesses(path_, true), 0);
  EXPECT_GT(RunTwoProcesses(path_, false), 0);
}

TEST_F(DeviceLockTest, AKilledHolderReleasesIt) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    DeviceLock lock;
    if (!OpenDeviceLock(&lock, path_.c_str())) _exit(2);
    AcquireDeviceLock(&lock);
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
  const std::string file = DeviceLockFilePath(path_.c_str());
  const int probe = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  EXPECT_NE(flock(probe, LOCK_EX | LOCK_NB), 0);

  ASSERT_EQ(kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(flock(probe, LOCK_EX | LOCK_NB), 0);
  flock(probe, LOCK_UN);
  close(probe);

  DeviceLock lock;
  ASSERT_TRUE(OpenDeviceLock(&lock, path_.c_str()));
  AcquireDeviceLock(&lock);
  ReleaseDeviceLock(&lock);
  CloseDeviceLock(&lock);
}

TEST_F(DeviceLockTest, APlantedFifoIsRefusedWithoutBlocking) {
  const std::string file = DeviceLockFilePath(path_.c_str());
  ASSERT_EQ(mkfifo(file.c_str(), 0666), 0);
  DeviceLock lock;
  EXPECT_FALSE(OpenDeviceLock(&lock, path_.c_str()));
  EXPECT_EQ(lock.fd, -1);
}

}  // namespace
}  // namespace kr460::platform

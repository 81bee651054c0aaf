// The readiness rule of the test worlds: a server's socket file appears at
// bind(), before listen(), so only an accepted connection says "ready".
#include "tests/support/child_process.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "tests/support/temp_dir.h"

namespace kr460::testsupport {
namespace {

using namespace std::chrono_literals;

// The same path is probed before and after listen(), so listening is the only difference. No
// accept() is needed: the kernel completes the connection into the listen queue.
TEST(WaitConnectable, ABoundSocketIsReadyOnlyOnceItListens) {
  TempDir dir;
  const std::string path = dir / "t.sock";
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
  EXPECT_FALSE(WaitConnectable(path, nullptr, 200ms));
  ASSERT_EQ(listen(fd, 4), 0);
  EXPECT_TRUE(WaitConnectable(path, nullptr, 200ms));
  close(fd);
}

TEST(WaitConnectable, GivesUpAsSoonAsTheServerHasEnded) {
  TempDir dir;
  ChildProcess child = ChildProcess::Run({"/bin/true"});
  const auto start = std::chrono::steady_clock::now();
  // The limit of 60 s lies far above the 30 s allowed below, so a pass means the child's end
  // stopped the wait, not the timeout. Noticing that end also reaps the child, hence started() is
  // false.
  EXPECT_FALSE(WaitConnectable(dir / "never.sock", &child, 60s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  EXPECT_FALSE(child.started());
}

TEST(ChildProcessFork, ReturnsWhenTheChildIsReadyOrHasEnded) {
  // This child never returns by itself; the handle's destructor kills it.
  ChildProcess ready = ChildProcess::Fork([](int fd) -> int {
    if (write(fd, "x", 1) != 1) return 1;
    for (;;) pause();
  });
  EXPECT_TRUE(ready.started());
  EXPECT_TRUE(ready.Running());
  ChildProcess failed =
      ChildProcess::Fork([](int) -> int { throw std::runtime_error("no server"); });
  EXPECT_FALSE(failed.started());
}

}  // namespace
}  // namespace kr460::testsupport

// The sim backend against a peer written here, not the project's simulator:
// listing, hello variants, report I/O, time limits, flush and unplugging.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>

#include "platform/backends.h"
#include "platform/device_lock.h"
#include "platform/settings.h"
#include "tests/platform/scripted_peer.h"
#include "tests/support/temp_dir.h"

namespace kr460::platform {
namespace {

using testing::Hello;
using testing::ScriptedPeer;
using Report = std::array<uint8_t, kReportLength>;

Settings SimSettings(const std::string &dir, uint32_t timeout_ms = 2000) {
  Settings s;
  s.backends = {"sim"};
  s.sim_dir = dir;
  s.timeout_ms = timeout_ms;
  return s;
}

std::vector<InterfaceInfo> List(const Settings &s) {
  std::vector<InterfaceInfo> out;
  kSimBackend.list(s, 0x096E, 0x0304, &out);
  return out;
}

Report Numbered(uint8_t n) {
  Report r{};
  for (std::size_t i = 1; i < r.size(); ++i) r[i] = static_cast<uint8_t>(n + i);
  return r;
}

void PeerSend(int fd, const Report &r) {
  ASSERT_EQ(send(fd, r.data(), r.size(), MSG_NOSIGNAL), static_cast<ssize_t>(r.size()));
}

TEST(SimBackend, ListsSocketsInByteOrderWithAbsolutePaths) {
  testsupport::TempDir dir;
  std::vector<std::unique_ptr<ScriptedPeer>> peers;
  uint16_t pid = 1;
  for (const char *name : {"b", "a", "Z", "B", "a.b"})
    peers.push_back(
        std::make_unique<ScriptedPeer>(dir.path().string(), name, Hello(0, 0x1234, pid++)));
  std::ofstream(dir / "c.sock") << "not a socket";
  std::ofstream(dir / "notes.txt") << "ignored";

  const std::vector<InterfaceInfo> found = List(SimSettings(dir.path().string()));
  std::vector<std::string> paths;
  for (const InterfaceInfo &i : found) paths.push_back(i.path);
  const std::string base = "sim:" + dir.path().string() + "/";
  EXPECT_EQ(paths, (std::vector<std::string>{base + "B.sock", base + "Z.sock", base + "a.b.sock",
                                             base + "a.sock", base + "b.sock", base + "c.sock"}));
  ASSERT_EQ(found.size(), 6u);
  EXPECT_EQ(found[0].product_id, 4);  // "B"
  EXPECT_EQ(found[3].product_id, 2);  // "a"
  EXPECT_EQ(found[3].vendor_id, 0x1234);
  EXPECT_EQ(found[3].feature_report_length, 65);
  EXPECT_EQ(found[3].probe, OpenResult::kOk);
  EXPECT_EQ(found[5].probe, OpenResult::kCannotOpen);

  // A relative sim_dir still yields absolute paths.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.path().parent_path().c_str()), 0);
  const auto relative = List(SimSettings(dir.path().filename().string() + "/"));
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_EQ(relative.size(), 6u);
  EXPECT_EQ(relative[0].path, base + "B.sock");

  EXPECT_TRUE(List(SimSettings(dir / "missing")).empty());
}

// Whoever could put a socket where the host looks receives every PIN and key
// it sends, so a sim directory or socket that another user could have placed
// is refused before anything in it is connected to, and the reason names it.
struct Staging {
  const char *name;
  // Prepares `dir` (holding the peer's socket `sock`) and returns the sim_dir
  // setting to use.
  std::function<std::string(const std::string &dir, const std::string &sock)> stage;
  std::string cause;     // in the refusal
  bool whole_directory;  // the directory is refused, not just the socket
};

TEST(SimBackend, DirectoriesAndSocketsOthersCouldPlaceAreNeverOpened) {
  const Staging cases[] = {
      {"a directory open to everyone",
       [](const std::string &dir, const std::string &) {
         chmod(dir.c_str(), 0777);
         return dir;
       },
       "writable by group or others", true},
      {"a group-writable directory",
       [](const std::string &dir, const std::string &) {
         chmod(dir.c_str(), 0770);
         return dir;
       },
       "writable by group or others", true},
      {"another user's directory",
       [](const std::string &dir, const std::string &sock) {
         if (chown(dir.c_str(), 65534, 65534) != 0 || chown(sock.c_str(), 65534, 65534) != 0)
           std::abort();
         return dir;
       },
       "belongs to uid 65534", true},
      {"a symbolic link to a directory",
       [](const std::string &dir, const std::string &) {
         const std::string link = dir + ".link";
         if (symlink(dir.c_str(), link.c_str()) != 0) std::abort();
         return link;
       },
       "symbolic link", true},
      {"another user's socket in the caller's directory",
       [](const std::string &dir, const std::string &sock) {
         if (chown(sock.c_str(), 65534, 65534) != 0) std::abort();
         return dir;
       },
       "belongs to uid 65534", false},
  };
  if (geteuid() != 0) GTEST_SKIP() << "staging another user's files needs root (chown)";
  for (const Staging &c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir top;
    const std::string dir = top / "sim";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    ScriptedPeer peer(dir, "t", Hello());
    const std::string sim_dir = c.stage(dir, peer.socket_path());
    const Settings s = SimSettings(sim_dir);
    const auto found = List(s);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].probe, OpenResult::kAccessDenied);
    EXPECT_EQ(found[0].vendor_id, 0);
    EXPECT_THAT(found[0].refused, ::testing::HasSubstr(c.cause));
    EXPECT_THAT(found[0].refused,
                ::testing::HasSubstr(c.whole_directory ? sim_dir : peer.socket_path()));
    if (c.whole_directory) {
      EXPECT_EQ(found[0].path, "sim:" + sim_dir);
    }
    // Opening by path (as a stale device table would) is refused alike.
    DeviceHandle h;
    EXPECT_EQ(kSimBackend.open(s, ("sim:" + sim_dir + "/t.sock").c_str(), &h),
              OpenResult::kAccessDenied);
    EXPECT_EQ(peer.Accepted(), 0u) << "the peer was connected to";
  }
}

// Entries are looked at without following them: a ".sock" name that links
// to a socket elsewhere is not connected to.
TEST(SimBackend, LinkedSocketNamesAreNotFollowed) {
  testsupport::TempDir dir, elsewhere;
  ScriptedPeer peer(elsewhere.path().string(), "real", Hello());
  ASSERT_EQ(symlink(peer.socket_path().c_str(), (dir / "t.sock").c_str()), 0);
  const auto found = List(SimSettings(dir.path().string()));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].probe, OpenResult::kCannotOpen);
  EXPECT_EQ(peer.Accepted(), 0u);
  // A file where the directory should be is no directory.
  std::ofstream(dir / "file") << "x";
  const auto none = List(SimSettings(dir / "file"));
  ASSERT_EQ(none.size(), 1u);
  EXPECT_THAT(none[0].refused, ::testing::HasSubstr("not a directory"));
}

// The device lock of a simulated token is a private file beside its socket,
// in the same checked directory.
TEST(SimBackend, TheLockOfASocketLivesBesideIt) {
  testsupport::TempDir dir;
  const Settings s = SimSettings(dir.path().string());
  const std::string path = "sim:" + (dir / "t.sock");
  DeviceLock lock;
  std::string why;
  ASSERT_TRUE(kSimBackend.open_lock(s, path.c_str(), &lock, &why)) << why;
  struct stat st;
  ASSERT_EQ(stat((dir / "t.sock.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  CloseDeviceLock(&lock);
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  EXPECT_FALSE(kSimBackend.open_lock(s, path.c_str(), &lock, &why));
  EXPECT_THAT(why, ::testing::HasSubstr(dir.path().string() + " is writable by group or others"));
  EXPECT_EQ(lock.fd, -1);
}

struct HelloCase {
  const char *name;
  std::vector<uint8_t> hello;
  OpenResult probe;  // what the listing notes
  uint16_t product;  // the ID the listing reports
  OpenResult open;   // what opening gives
};

std::vector<uint8_t> Altered(std::vector<uint8_t> h, std::size_t at, uint8_t value) {
  h[at] = value;
  return h;
}

TEST(SimBackend, HelloVariants) {
  std::vector<uint8_t> short_hello = Hello(), long_hello = Hello();
  short_hello.pop_back();
  long_hello.push_back(0);
  const HelloCase cases[] = {
      {"opened", Hello(), OpenResult::kOk, 0x0304, OpenResult::kOk},
      {"sharing violation", Hello(1), OpenResult::kSharingViolation, 0x0304,
       OpenResult::kSharingViolation},
      {"access denied", Hello(2), OpenResult::kAccessDenied, 0x0304, OpenResult::kAccessDenied},
      {"unknown status", Hello(7), OpenResult::kCannotOpen, 0, OpenResult::kCannotOpen},
      {"wrong magic", Altered(Hello(), 0, 'X'), OpenResult::kCannotOpen, 0,
       OpenResult::kCannotOpen},
      {"version 2", Altered(Hello(), 4, 2), OpenResult::kCannotOpen, 0, OpenResult::kCannotOpen},
      {"15 bytes", short_hello, OpenResult::kCannotOpen, 0, OpenResult::kCannotOpen},
      {"17 bytes", long_hello, OpenResult::kCannotOpen, 0, OpenResult::kCannotOpen},
      {"no hello within the time limit", {}, OpenResult::kCannotOpen, 0, OpenResult::kCannotOpen},
      // Listed like any interface, but this backend cannot drive it.
      {"64-byte input reports", Hello(0, 0x046D, 0xC077, 0, 64, 65), OpenResult::kOk, 0xC077,
       OpenResult::kCannotOpen},
  };
  for (const HelloCase &c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    ScriptedPeer peer(dir.path().string(), "i", c.hello);
    const Settings s = SimSettings(dir.path().string(), 100);
    const auto found = List(s);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].probe, c.probe);
    EXPECT_EQ(found[0].product_id, c.product);
    DeviceHandle h;
    EXPECT_EQ(kSimBackend.open(s, found[0].path.c_str(), &h), c.open);
    if (c.open == OpenResult::kOk) kSimBackend.close(&h);
  }
}

// Connecting needs write permission on the socket; without it the interface
// is "access denied". Root passes every permission check, so the attempt runs
// in a child that gives root up.
TEST(SimBackend, ConnectWithoutPermissionIsAccessDenied) {
  testsupport::TempDir dir;
  ScriptedPeer peer(dir.path().string(), "t", Hello());
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(peer.socket_path().c_str(), 0), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    const Settings s = SimSettings(dir.path().string());
    const auto found = List(s);
    DeviceHandle h;
    const bool ok = found.size() == 1 && found[0].probe == OpenResult::kAccessDenied &&
                    kSimBackend.open(s, found[0].path.c_str(), &h) == OpenResult::kAccessDenied;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

class SimExchange : public ::testing::Test {
 protected:
  void SetUp() override {
    peer_ = std::make_unique<ScriptedPeer>(dir_.path().string(), "tok", Hello());
    settings_ = SimSettings(dir_.path().string());
    const std::string path = "sim:" + peer_->socket_path();
    ASSERT_EQ(kSimBackend.open(settings_, path.c_str(), &h_), OpenResult::kOk);
    fd_ = peer_->NextConnection();
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override { kSimBackend.close(&h_); }

  testsupport::TempDir dir_;
  std::unique_ptr<ScriptedPeer> peer_;
  Settings settings_;
  DeviceHandle h_;
  int fd_ = -1;
};

TEST_F(SimExchange, MovesWhole65ByteReportsBothWays) {
  const Report out = Numbered(7);
  EXPECT_EQ(kSimBackend.write(&h_, out.data(), 1000), IoResult::kOk);
  uint8_t got[100];
  ASSERT_EQ(recv(fd_, got, sizeof got, 0), 65);
  EXPECT_TRUE(std::equal(out.begin(), out.end(), got));

  const Report in = Numbered(40);
  PeerSend(fd_, in);
  Report r{};
  EXPECT_EQ(kSimBackend.read(&h_, r.data(), 1000), IoResult::kOk);
  EXPECT_EQ(r, in);

  // Nothing queued: the read ends at its time limit.
  EXPECT_EQ(kSimBackend.read(&h_, r.data(), 30), IoResult::kTimeout);
  // A message of another length breaks the transport.
  ASSERT_EQ(send(fd_, in.data(), 64, MSG_NOSIGNAL), 64);
  EXPECT_EQ(kSimBackend.read(&h_, r.data(), 1000), IoResult::kError);
}

TEST_F(SimExchange, WriteToAPeerThatStopsReadingTimesOut) {
  const Report out = Numbered(1);
  IoResult r = IoResult::kOk;
  for (int i = 0; i < 100000 && r == IoResult::kOk; ++i) r = kSimBackend.write(&h_, out.data(), 20);
  EXPECT_EQ(r, IoResult::kTimeout);
}

TEST_F(SimExchange, FlushDropsWhatIsQueuedAndNothingLater) {
  for (uint8_t n = 0; n < 3; ++n) PeerSend(fd_, Numbered(n));
  EXPECT_TRUE(kSimBackend.flush(&h_));
  Report r{};
  EXPECT_EQ(kSimBackend.read(&h_, r.data(), 30), IoResult::kTimeout);
  EXPECT_TRUE(kSimBackend.flush(&h_));  // an empty queue flushes too
  PeerSend(fd_, Numbered(9));
  EXPECT_EQ(kSimBackend.read(&h_, r.data(), 1000), IoResult::kOk);
  EXPECT_EQ(r, Numbered(9));
}

TEST_F(SimExchange, UnpluggedPeerEndsReadsAtOnce) {
  PeerSend(fd_, Numbered(5));
  peer_->Unplug();
  Report r{};
  // What was queued before the unplug still arrives, then the end.
  EXPECT_EQ(kSimBackend.read(&h_, r.data(), 1000), IoResult::kOk);
  EXPECT_EQ(r, Numbered(5));
  // A time limit of an hour: only the disconnection can end this read.
  EXPECT_EQ(kSimBackend.read(&h_, r.data(), 3600 * 1000), IoResult::kDisconnected);
  EXPECT_EQ(kSimBackend.write(&h_, r.data(), 1000), IoResult::kDisconnected);
  EXPECT_FALSE(kSimBackend.flush(&h_));
}

TEST_F(SimExchange, UnplugDuringAPendingRead) {
  auto pending = std::async(std::launch::async, [this] {
    Report r{};
    return kSimBackend.read(&h_, r.data(), 3600 * 1000);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  peer_->Unplug();
  EXPECT_EQ(pending.get(), IoResult::kDisconnected);
}

TEST(BackendRegistry, BackendsFollowTheSettingAndOwnTheirPaths) {
  Settings s;
  s.backends = {"sim", "hid"};
  EXPECT_EQ(ActiveBackends(s), (std::vector<const Backend *>{&kSimBackend, &kHidBackend}));
  s.backends = {"hid"};
  EXPECT_EQ(BackendForPath(s, "/dev/hidraw3"), &kHidBackend);
  EXPECT_EQ(BackendForPath(s, "sim:/tmp/x.sock"), nullptr);
  s.backends = {"hid", "sim"};
  EXPECT_EQ(BackendForPath(s, "sim:/tmp/x.sock"), &kSimBackend);

  Backend fake = kSimBackend;
  fake.name = "fake";
  OverrideBackendsForTesting({&fake});
  EXPECT_EQ(ActiveBackends(s), (std::vector<const Backend *>{&fake}));
  EXPECT_EQ(BackendForPath(s, "sim:/tmp/x.sock"), &fake);
  OverrideBackendsForTesting({});
  EXPECT_EQ(ActiveBackends(s).size(), 2u);
}

}  // namespace
}  // namespace kr460::platform

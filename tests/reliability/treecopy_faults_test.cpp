// treecopy as a process under a full file system (a small tmpfs as the
// destination) and with entries it may not read (run as an unprivileged
// user): every target file is either as it was or a whole copy, and no
// temporary is left behind. And root's treecopy against an unprivileged
// user who owns part of the source or the destination: that user can lead
// no copy out of the source or out of the destination, and reads no copy of
// a file or directory that was private.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "tests/support/temp_dir.h"

namespace kr460::reliability {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

std::string Slurp(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Put(const fs::path &p, const std::string &bytes, fs::perms mode = fs::perms(0644)) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
  fs::permissions(p, mode);
}

// Runs the program, as `uid` when it is not 0.
int TreeCopy(const fs::path &source, const fs::path &destination, uid_t uid = 0) {
  const std::string program = std::string(KR460_BINARY_DIR) + "/treecopy/treecopy";
  const pid_t pid = fork();
  if (pid == 0) {
    if (uid != 0 && (setgid(uid) != 0 || setuid(uid) != 0)) _exit(126);
    execl(program.c_str(), program.c_str(), source.c_str(), destination.c_str(), nullptr);
    _exit(127);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// What a directory holds: relative path -> contents (links not followed).
std::map<std::string, std::string> Contents(const fs::path &dir) {
  std::map<std::string, std::string> out;
  for (const auto &e : fs::recursive_directory_iterator(dir))
    if (!e.is_symlink() && e.is_regular_file())
      out[fs::relative(e.path(), dir).string()] = Slurp(e.path());
  return out;
}

class TreeCopyFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a tmpfs mount and an unprivileged child";
    fs::permissions(root_, fs::perms(0755));
    full_ = root_ / "full";
    fs::create_directories(full_);
    if (mount("tmpfs", full_.c_str(), "tmpfs", 0, "size=256k,mode=0777") != 0) {
      mounted_ = false;
      GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) umount(full_.c_str());
  }
  // Fills the file system until `leave` bytes are free.
  void Fill(size_t leave) {
    std::ofstream filler(full_ / "filler", std::ios::binary);
    const std::string block(4096, 'f');
    for (;;) {
      const fs::space_info s = fs::space(full_);
      if (s.available <= leave + block.size()) break;
      filler << block;
      filler.flush();
      if (!filler) break;
    }
  }

  testsupport::TempDir dir_{"kr460-tcf"};
  const fs::path root_ = dir_.path();
  fs::path full_;
  bool mounted_ = false;
};

TEST_F(TreeCopyFaults, FullFileSystemLeavesEveryTargetWholeOrAsItWas) {
  const std::string old_big(20000, 'o');
  Put(full_ / "dest/big", old_big);
  Put(root_ / "src/big", std::string(120000, 'n'));
  Put(root_ / "src/small", "fits");
  Put(root_ / "src/sub/large", std::string(90000, 'l'));
  Put(root_ / "src/sub/tiny", "t");
  Fill(40000);

  // A file copy that would replace a target: the old target stays whole.
  EXPECT_EQ(TreeCopy(root_ / "src/big", full_ / "dest"), 0);
  EXPECT_EQ(Slurp(full_ / "dest/big"), old_big);

  // A tree copy into a new destination: each file complete or absent.
  EXPECT_EQ(TreeCopy(root_ / "src", full_ / "tree"), 0);
  const auto source = Contents(root_ / "src");
  for (const auto &[name, bytes] : Contents(full_ / "tree")) {
    ASSERT_TRUE(source.count(name)) << "a stray file " << name;
    EXPECT_EQ(bytes, source.at(name)) << name << " is a partial copy";
  }
  EXPECT_EQ(Slurp(full_ / "tree/small"), "fits");
  EXPECT_EQ(Contents(full_ / "dest").size(), 1u) << "a temporary was left behind";
}

TEST_F(TreeCopyFaults, UnreadableEntriesAreSkippedAndTheRestIsCopiedWhole) {
  Put(root_ / "src/open", "readable");
  Put(root_ / "src/secret", "no", fs::perms(0));
  Put(root_ / "src/locked/inner", "hidden");
  fs::permissions(root_ / "src/locked", fs::perms(0));
  Put(root_ / "src/sub/also", "readable too");
  fs::create_directories(full_ / "out");
  Put(full_ / "out/secret", "kept");
  ASSERT_EQ(chown((full_ / "out").c_str(), kNobody, kNobody), 0);

  EXPECT_EQ(TreeCopy(root_ / "src", full_ / "out", kNobody), 0);
  const std::map<std::string, std::string> want = {
      {"open", "readable"}, {"secret", "kept"}, {"sub/also", "readable too"}};
  EXPECT_EQ(Contents(full_ / "out"), want);
  fs::permissions(root_ / "src/locked", fs::perms(0755));
}

// Root copies while the unprivileged user kNobody works against it.
class TreeCopyAgainstAnotherUser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to copy as root against a second user";
    fs::permissions(root_, fs::perms(0755));
  }
  // Makes `p` (with its contents) belong to kNobody.
  void GiveAway(const fs::path &p) {
    ASSERT_EQ(lchown(p.c_str(), kNobody, kNobody), 0);
    if (!fs::is_directory(fs::symlink_status(p))) return;
    for (const auto &e : fs::recursive_directory_iterator(p)) {
      ASSERT_EQ(lchown(e.path().c_str(), kNobody, kNobody), 0);
    }
  }
  // Whether kNobody can open `p` for reading.
  bool NobodyCanRead(const fs::path &p) {
    const pid_t pid = fork();
    if (pid == 0) {
      if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
      _exit(open(p.c_str(), O_RDONLY) >= 0 ? 0 : 1);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
  }

  testsupport::TempDir dir_{"kr460-tcu"};
  const fs::path root_ = dir_.path();
};

TEST_F(TreeCopyAgainstAnotherUser, SwappingSourceEntriesForLinksLeaksNothing) {
  const std::string secret = "root's own bytes";
  const fs::path private_dir = root_ / "private";
  for (const char *name : {"a", "b", "c", "file"})
    Put(private_dir / "dir" / name, secret, fs::perms(0600));
  fs::permissions(private_dir, fs::perms(0700));
  for (const char *name : {"a", "b", "c"}) Put(root_ / "src/dir" / name, "the user's");
  Put(root_ / "src/file", "the user's");
  fs::create_directory_symlink(private_dir / "dir", root_ / "src/link-to-dir");
  fs::create_symlink(private_dir / "dir/file", root_ / "src/link-to-file");
  GiveAway(root_ / "src");

  // The other user keeps exchanging its directory and file with its links
  // to root's private ones, for at most 30 s (it is stopped sooner).
  const pid_t swapper = fork();
  if (swapper == 0) {
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const std::string d = (root_ / "src/dir").string(), ld = (root_ / "src/link-to-dir").string();
    const std::string f = (root_ / "src/file").string(), lf = (root_ / "src/link-to-file").string();
    while (std::chrono::steady_clock::now() < end) {
      renameat2(AT_FDCWD, d.c_str(), AT_FDCWD, ld.c_str(), RENAME_EXCHANGE);
      renameat2(AT_FDCWD, f.c_str(), AT_FDCWD, lf.c_str(), RENAME_EXCHANGE);
    }
    _exit(0);
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int runs = 0;
  while (runs < 500 && std::chrono::steady_clock::now() < end) {
    ASSERT_EQ(TreeCopy(root_ / "src", root_ / "out" / std::to_string(runs++)), 0);
  }
  kill(swapper, SIGKILL);
  waitpid(swapper, nullptr, 0);

  int leaked = 0;
  for (const auto &[name, bytes] : Contents(root_ / "out")) leaked += bytes == secret;
  EXPECT_EQ(leaked, 0) << "files of root's copied out in " << runs << " runs";
  EXPECT_GT(Contents(root_ / "out").size(), static_cast<size_t>(runs)) << "next to nothing copied";
}

TEST_F(TreeCopyAgainstAnotherUser, LinksPlantedInTheDestinationAreNotFollowed) {
  Put(root_ / "src/sub/f", "root's copy");
  Put(root_ / "src/top", "root's copy");
  fs::create_directories(root_ / "elsewhere");
  fs::permissions(root_ / "elsewhere", fs::perms(0700));
  fs::create_directories(root_ / "dst");
  fs::create_directory_symlink(root_ / "elsewhere", root_ / "dst/sub");
  GiveAway(root_ / "dst");

  EXPECT_EQ(TreeCopy(root_ / "src", root_ / "dst"), 0);
  EXPECT_TRUE(fs::is_empty(root_ / "elsewhere"));
  EXPECT_TRUE(fs::is_symlink(root_ / "dst/sub"));
  EXPECT_EQ(Slurp(root_ / "dst/top"), "root's copy");
}

TEST_F(TreeCopyAgainstAnotherUser, ReadsNoCopyOfWhatWasPrivate) {
  Put(root_ / "src/secret", "0400", fs::perms(0400));
  Put(root_ / "src/shared", "0644");
  Put(root_ / "src/closed/inner", "0644 in a 0700 directory");
  fs::permissions(root_ / "src/closed", fs::perms(0700));
  fs::create_directories(root_ / "out");
  EXPECT_EQ(TreeCopy(root_ / "src", root_ / "out"), 0);
  EXPECT_EQ(TreeCopy(root_ / "src/secret", root_ / "single"), 0);

  EXPECT_FALSE(NobodyCanRead(root_ / "out/secret"));
  EXPECT_FALSE(NobodyCanRead(root_ / "single/secret"));
  EXPECT_FALSE(NobodyCanRead(root_ / "out/closed/inner"));
  EXPECT_TRUE(NobodyCanRead(root_ / "out/shared"));
  EXPECT_EQ(Slurp(root_ / "out/closed/inner"), "0644 in a 0700 directory");
}

}  // namespace
}  // namespace kr460::reliability

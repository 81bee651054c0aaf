// The kr460 command against a second local user: a sim directory or socket
// planted where the host looks, a lock file planted beside a token, a lock
// held in the shared lock directory, a control module that others could
// have replaced. Each attack is staged with file owners and modes (another
// user is uid 65534, made with chown); nothing reaches the attacker, and the
// refusal names its cause.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>

#include "tests/host/flow_fixture.h"

namespace kr460::host::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr uid_t kOtherUser = 65534;

// A socket where a simulated token would listen, played by the attacker: it
// counts the connections it was offered and answers none of them.
class Squatter {
 public:
  explicit Squatter(const fs::path &path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(fd_, 16) != 0)
      std::abort();
  }
  ~Squatter() {
    close(fd_);
    unlink(path_.c_str());
  }
  // Connections made so far (a connection whose client is gone still waits
  // in the queue).
  int Offered() {
    for (int c; (c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
      close(c);
      ++offered_;
    }
    return offered_;
  }

 private:
  fs::path path_;
  int fd_ = -1;
  int offered_ = 0;
};

class Attack : public Flow {
 protected:
  void SetUp() override {
    Flow::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "staging another user's files needs root (chown)";
    pin_file_ = root_ / "dev.pin";
    std::ofstream(pin_file_) << kDevPin;
    chmod(pin_file_.c_str(), 0600);
    setenv("KR460_TIMEOUT_MS", "2000", 1);
  }
  void TearDown() override {
    unsetenv("KR460_TIMEOUT_MS");
    unsetenv("XDG_RUNTIME_DIR");
    Flow::TearDown();
  }
  fs::path pin_file_;
};

struct Staging {
  const char *name;
  // Makes the attacker's directory and socket; returns the socket's path
  // and sets the environment that leads the host there.
  std::function<fs::path(const fs::path &root)> stage;
  const char *cause;
};

void Own(const fs::path &p, uid_t uid) {
  if (lchown(p.c_str(), uid, uid) != 0) std::abort();
}

// The developer PIN and the token's commands go to whoever listens where the
// host looks: so neither `kr460 reset` nor `kr460 list` connects to a
// socket that another user could have placed.
TEST_F(Attack, PlantedSimDirectoriesAndSocketsGetNothing) {
  const Staging cases[] = {
      {"the default directory, made first by another user",
       [](const fs::path &root) {
         const fs::path run = root / "run";
         fs::create_directories(run / "kr460-sim");
         unsetenv("KR460_SIM_DIR");
         setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
         Own(run / "kr460-sim", kOtherUser);
         return run / "kr460-sim" / "t1.sock";
       },
       "belongs to uid 65534"},
      {"a directory open to everyone",
       [](const fs::path &root) {
         fs::create_directories(root / "open");
         chmod((root / "open").c_str(), 01777);
         setenv("KR460_SIM_DIR", (root / "open").c_str(), 1);
         return root / "open" / "t1.sock";
       },
       "writable by group or others"},
      {"another user's socket in the caller's directory",
       [](const fs::path &root) {
         fs::create_directories(root / "mine");
         chmod((root / "mine").c_str(), 0700);
         setenv("KR460_SIM_DIR", (root / "mine").c_str(), 1);
         return root / "mine" / "t1.sock";
       },
       "the socket"},
      {"a symbolic link to another user's directory",
       [](const fs::path &root) {
         fs::create_directories(root / "theirs");
         Own(root / "theirs", kOtherUser);
         fs::create_directory_symlink(root / "theirs", root / "link");
         Own(root / "link", kOtherUser);
         setenv("KR460_SIM_DIR", (root / "link").c_str(), 1);
         return root / "theirs" / "t1.sock";
       },
       "symbolic link"},
  };
  for (const Staging &c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = root_ / ("attack-" + std::to_string(&c - cases));
    fs::create_directories(root);
    const fs::path socket_path = c.stage(root);
    Squatter squatter(socket_path);
    Own(socket_path, kOtherUser);

    ProcessResult r = Kr460({"reset", "--dev-pin-file", pin_file_.string()});
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_EQ(squatter.Offered(), 0) << "kr460 reset connected to the planted socket";

    r = Kr460({"list"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.cause), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("udev"), std::string::npos) << r.err;
    EXPECT_EQ(squatter.Offered(), 0) << "kr460 list connected to the planted socket";
    r = Kr460({"list", "--json"});
    EXPECT_NE(json::parse(r.out)["reason"].get<std::string>().find(c.cause), std::string::npos);
    unsetenv("XDG_RUNTIME_DIR");
    setenv("KR460_SIM_DIR", sim_.c_str(), 1);
  }
  // The test's own token is still found where everything is the caller's.
  EXPECT_EQ(Kr460({"list"}).status, 0);
}

// The lock that orders exchanges with a token can only be taken by those who
// may use the token: a lock file another user left beside the socket is
// refused with its cause, never blamed on the udev rules.
TEST_F(Attack, AForeignLockFileBesideTheSocketIsNamed) {
  const fs::path lock = sim_ / "t1.sock.lock";
  std::ofstream{lock};
  chmod(lock.c_str(), 0600);
  Own(lock, kOtherUser);
  ProcessResult r = Kr460({"list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("the lock file " + lock.string() + " belongs to uid 65534"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("udev"), std::string::npos) << r.out;

  fs::remove(lock);
  fs::create_symlink(root_ / "kr460.conf", lock);
  r = Kr460({"list"});
  EXPECT_NE(r.out.find("the lock file " + lock.string() + " is a symbolic link"), std::string::npos)
      << r.out;
  fs::remove(lock);
  r = Kr460({"list"});
  EXPECT_NE(r.out.find("serial " + std::string(kSerialHex)), std::string::npos) << r.out;
}

// The lock file name in the shared lock directory that every user could
// write to, as earlier versions used it.
fs::path SharedLockFile(const std::string &device_path) {
  std::string name = "kr460-";
  for (unsigned char c : device_path) {
    if (std::isalnum(c) || c == '.' || c == '_' || c == '-') {
      name += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      name += hex;
    }
  }
  return fs::path("/run/lock") / (name + ".lock");
}

// Another user holding that shared lock (or planting a link there) stalls
// nothing: `kr460 list` ends on its own (the timeout command only bounds a
// failure).
TEST_F(Attack, ALockHeldInTheSharedLockDirectoryStallsNothing) {
  if (access("/run/lock", W_OK) != 0) GTEST_SKIP() << "no writable /run/lock to squat";
  const char *timeout = "/usr/bin/timeout";
  if (access(timeout, X_OK) != 0) GTEST_SKIP() << "no " << timeout << " to bound a stalled run";
  const fs::path shared = SharedLockFile("sim:" + (sim_ / "t1.sock").string());
  int held[2];
  ASSERT_EQ(pipe(held), 0);
  const pid_t squatter = fork();
  ASSERT_GE(squatter, 0);
  if (squatter == 0) {
    if (setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0) _exit(2);
    const int fd = open(shared.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(3);
    const char ok = 1;
    if (write(held[1], &ok, 1) != 1) _exit(4);
    pause();
    _exit(0);
  }
  close(held[1]);
  char ok = 0;
  const bool holding = read(held[0], &ok, 1) == 1;
  close(held[0]);
  if (holding) {
    ProcessResult r = RunProcess({timeout, "60", Kr460Path(), "list"}, "");
    EXPECT_EQ(r.status, 0) << "kr460 list waited for another user's lock: " << r.err;
    EXPECT_NE(r.out.find("serial " + std::string(kSerialHex)), std::string::npos) << r.out;
  }
  kill(squatter, SIGKILL);
  int status = 0;
  waitpid(squatter, &status, 0);
  unlink(shared.c_str());
  ASSERT_TRUE(holding) << "the squatter could not take the shared lock";
}

// Loading a module runs its code in the host: a module that group or others
// (or another user) could have replaced is refused before it is loaded, with
// a message that names the file.
TEST_F(Attack, ModulesOthersCouldReplaceAreRefusedBeforeLoading) {
  const fs::path folder = root_ / "modules";
  const fs::path copy = folder / "libkr460app.so.1";
  fs::create_directories(folder);
  chmod(folder.c_str(), 0755);
  fs::copy_file(AppModule(), copy);
  chmod(copy.c_str(), 0755);
  ASSERT_EQ(Kr460({"register", copy.string()}).status, 0);
  const std::string create =
      Request(1, "create", {{"progid", "KR460App.KR460"}, {"instance", "a"}});

  struct Case {
    const char *name;
    std::function<void()> stage;
    std::string named, cause;
  };
  const Case cases[] = {
      {"a module writable by others", [&] { chmod(copy.c_str(), 0757); }, copy.string(),
       "writable by group or others"},
      {"a module writable by its group", [&] { chmod(copy.c_str(), 0775); }, copy.string(),
       "writable by group or others"},
      {"a folder writable by others", [&] { chmod(folder.c_str(), 0777); }, folder.string(),
       "writable by group or others"},
      {"another user's module", [&] { Own(copy, kOtherUser); }, copy.string(),
       "belongs to uid 65534"},
      {"another user's folder", [&] { Own(folder, kOtherUser); }, folder.string(),
       "belongs to uid 65534"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    c.stage();
    std::vector<json> out = Script({create});
    ASSERT_EQ(out.size(), 1u);
    const std::string message = out[0]["error"]["message"].get<std::string>();
    EXPECT_NE(message.find(c.named), std::string::npos) << message;
    EXPECT_NE(message.find(c.cause), std::string::npos) << message;
    chmod(copy.c_str(), 0755);
    chmod(folder.c_str(), 0755);
    Own(copy, 0);
    Own(folder, 0);
  }
  std::vector<json> out = Script({create});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].contains("result")) << out[0];
}

// Registering runs the module's code too: the same files are refused, by
// name and cause, before anything of them runs, and so is unregistering.
TEST_F(Attack, RegisteringRunsNoModuleOthersCouldReplace) {
  const fs::path mark = root_ / "foreign-loads";
  std::ofstream{mark};
  setenv("KR460_TEST_FOREIGN_MARK", mark.c_str(), 1);
  const fs::path theirs = root_ / "theirs", open = root_ / "open";
  fs::create_directories(theirs);
  fs::create_directories(open / "lib");
  chmod(open.c_str(), 0777);
  struct Case {
    fs::path module;
    std::string named, cause;
  } cases[] = {
      {theirs / "libkr460app.so.1", (theirs / "libkr460app.so.1").string(), "belongs to uid 65534"},
      {open / "lib" / "libkr460app.so.1", "the folder " + open.string() + " of",
       "writable by group or others"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.module.string());
    fs::copy_file(KR460_FOREIGN_MODULE_PATH, c.module);
    chmod(c.module.c_str(), 0755);
    if (c.module.parent_path() == theirs) Own(c.module, kOtherUser);
    for (const char *command : {"register", "unregister"}) {
      ProcessResult r = Kr460({command, c.module.string()});
      EXPECT_NE(r.status, 0) << r.out;
      EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(c.cause), std::string::npos) << r.err;
      EXPECT_EQ(r.out.find("registered"), std::string::npos) << r.out;
    }
  }
  unsetenv("KR460_TEST_FOREIGN_MARK");
  EXPECT_EQ(fs::file_size(mark), 0u) << "a refused module was loaded";
}

// A folder on the way to a registered module that another user can write:
// he swaps it, again and again, with his own folder holding his own
// libkr460app.so.1 (renameat2 RENAME_EXCHANGE), while `kr460 script` checks
// and loads the registered module. Checking a path and then loading the
// path loses that race now and then; the host loads nothing of his. Under
// a sticky folder he cannot move the caller's folder at all, and the
// module loads every time.
TEST_F(Attack, SwappingFoldersDuringTheCheckLoadsNothingForeign) {
  const fs::path mark = root_ / "foreign-loads";
  std::ofstream{mark};
  setenv("KR460_TEST_FOREIGN_MARK", mark.c_str(), 1);
  const std::string create =
      Request(1, "create", {{"progid", "KR460App.KR460"}, {"instance", "a"}});
  // How many exchanges the attacker made, counted where both processes see.
  auto *swaps = static_cast<std::atomic<long> *>(mmap(nullptr, sizeof(std::atomic<long>),
                                                      PROT_READ | PROT_WRITE,
                                                      MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(swaps, MAP_FAILED);
  constexpr int kTries = 150;
  // The attacker must reach the shared folder: through the test's own.
  chmod(root_.c_str(), 0711);
  for (const mode_t shared_mode : {mode_t{0777}, mode_t{01777}}) {
    SCOPED_TRACE(shared_mode == 0777 ? "an open folder" : "a sticky folder");
    const fs::path shared = root_ / (shared_mode == 0777 ? "open" : "sticky");
    const fs::path mine = shared / "lib", his = shared / "his";
    fs::create_directories(mine);
    fs::create_directories(his);
    fs::copy_file(AppModule(), mine / "libkr460app.so.1");
    fs::copy_file(KR460_FOREIGN_MODULE_PATH, his / "libkr460app.so.1");
    chmod((mine / "libkr460app.so.1").c_str(), 0755);
    chmod((his / "libkr460app.so.1").c_str(), 0755);
    Own(his / "libkr460app.so.1", kOtherUser);
    Own(his, kOtherUser);
    ASSERT_EQ(Kr460({"register", (mine / "libkr460app.so.1").string()}).status, 0);
    chmod(shared.c_str(), shared_mode);

    swaps->store(0);
    const pid_t racer = fork();
    ASSERT_GE(racer, 0);
    if (racer == 0) {
      if (setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0) _exit(2);
      for (;;)
        if (syscall(SYS_renameat2, AT_FDCWD, mine.c_str(), AT_FDCWD, his.c_str(),
                    RENAME_EXCHANGE) == 0)
          swaps->fetch_add(1);
    }
    int created = 0;
    std::string refusal;
    for (int i = 0; i < kTries; ++i) {
      std::vector<json> out = Script({create});
      if (out.size() == 1 && out[0].contains("result")) ++created;
      if (out.size() == 1 && out[0].contains("error"))
        refusal = out[0]["error"]["message"].get<std::string>();
    }
    kill(racer, SIGKILL);
    int status = 0;
    waitpid(racer, &status, 0);
    // Put the folders back the right way round.
    struct stat st;
    ASSERT_EQ(stat(mine.c_str(), &st), 0);
    if (st.st_uid == kOtherUser) {
      ASSERT_EQ(
          syscall(SYS_renameat2, AT_FDCWD, mine.c_str(), AT_FDCWD, his.c_str(), RENAME_EXCHANGE),
          0);
    }

    EXPECT_EQ(fs::file_size(mark), 0u) << "the attacker's module was loaded";
    if (shared_mode == 0777) {
      EXPECT_GT(swaps->load(), 0) << "the attacker never swapped the folders";
      EXPECT_EQ(created, 0);
      EXPECT_NE(refusal.find("the folder " + shared.string() + " of"), std::string::npos)
          << refusal;
      EXPECT_NE(refusal.find("writable by group or others"), std::string::npos) << refusal;
    } else {
      EXPECT_EQ(swaps->load(), 0) << "the attacker moved the caller's folder";
      EXPECT_EQ(created, kTries) << refusal;
    }
    chmod(shared.c_str(), 0755);
  }
  chmod(root_.c_str(), 0700);
  munmap(swaps, sizeof(std::atomic<long>));
  unsetenv("KR460_TEST_FOREIGN_MARK");
}

// A system-wide browser host runs the kr460 its manifest names for every
// user's browser: `install-browser-host --system` refuses to name one that
// another user owns or that lies in a folder others can write, saying why,
// before it writes anything.
TEST_F(Attack, ASystemBrowserHostNamesNoKr460OthersCouldReplace) {
  const fs::path theirs = root_ / "theirs", open = root_ / "open";
  fs::create_directories(theirs);
  fs::create_directories(open);
  chmod(open.c_str(), 0777);
  struct Case {
    fs::path program;
    std::string named, cause;
  } cases[] = {
      {theirs / "kr460", "the program " + (theirs / "kr460").string(), "belongs to uid 65534"},
      {open / "kr460", "the folder " + open.string() + " of", "writable by group or others"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.program.string());
    fs::copy_file(Kr460Path(), c.program);
    chmod(c.program.c_str(), 0755);
    if (c.program.parent_path() == theirs) Own(c.program, kOtherUser);
    ProcessResult r = RunProcess(
        {c.program.string(), "install-browser-host", "--system", "--browser", "chromium"}, "");
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("wrote"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.cause), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace kr460::host::testing

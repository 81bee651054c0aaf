// kr460-sim serve puts its sockets only into a directory of its own that
// nobody else can write to, and makes the default one private.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>

#include "tests/simulator/sim_fixture.h"

namespace simtest {
namespace {

const std::string kSim = std::string(KR460_BINARY_DIR) + "/simulator/kr460-sim";

// Runs kr460-sim serve in the foreground with env as its whole environment
// and stops it with SIGTERM once path appears (or at once when it exits by
// itself). Returns the exit status and what it wrote to standard error.
std::pair<int, std::string> Serve(const std::vector<std::string>& args,
                                  const std::vector<std::string>& env,
                                  const std::filesystem::path& wait_for,
                                  const std::filesystem::path& err_file) {
  // The child only prepares its descriptors and arguments before replacing itself; the parent goes
  // on to poll for the awaited path.
  pid_t pid = ::fork();
  if (pid == 0) {
    std::FILE* e = std::fopen(err_file.c_str(), "w");
    // Exit status 126 means the error file could not be opened and 127 that the program could not
    // be started, so neither passes for the 0 or 1 the tests expect.
    if (!e) ::_exit(126);
    ::dup2(::fileno(e), 2);
    ::umask(0);  // the modes that come out are the program's own
    std::vector<char*> argv{const_cast<char*>(kSim.c_str()), const_cast<char*>("serve")};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    // Nothing is inherited, so directory settings in the test runner's own environment cannot
    // influence which directory gets chosen.
    for (const auto& v : env) envp.push_back(const_cast<char*>(v.c_str()));
    envp.push_back(nullptr);
    ::execve(kSim.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  bool exited = false;
  // Waits up to 500 rounds of 10 ms, about 5 seconds. When the path never appears, the process is
  // stopped all the same and its result returned.
  for (int i = 0; i < 500 && !exited && !std::filesystem::exists(wait_for); ++i) {
    // Remembers that the child has been reaped: its status is then final, and the process id must
    // not be signalled or waited for again.
    exited = ::waitpid(pid, &status, WNOHANG) == pid;
    struct timespec ts = {0, 10 * 1000 * 1000};
    if (!exited) ::nanosleep(&ts, nullptr);
  }
  if (!exited) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, &status, 0);
  }
  std::ifstream in(err_file);
  std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A process killed by a signal gives -1, so a 0 after SIGTERM shows that the program caught the
  // signal and ended normally.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, err};
}

// One way to prepare an unacceptable directory, with the text the refusal must give as its reason.
struct Staging {
  const char* what;
  std::function<std::filesystem::path(const std::filesystem::path& dir)>
      stage;  // returns --sim-dir
  std::string reason;
  bool needs_root;
};

TEST(SimDir, ServeRefusesADirectoryOthersCouldWriteOrPlace) {
  const Staging cases[] = {
      {"open to everyone",
       [](const auto& d) {
         // Creation is subject to the test's umask, so the exact mode has to be set in a separate
         // step.
         std::filesystem::create_directory(d);
         ::chmod(d.c_str(), 0777);
         return d;
       },
       "is writable by group or others (mode 0777)", false},
      {"group-writable",
       [](const auto& d) {
         std::filesystem::create_directory(d);
         ::chmod(d.c_str(), 0770);
         return d;
       },
       "is writable by group or others (mode 0770)", false},
      {"sticky but open to everyone",
       [](const auto& d) {
         std::filesystem::create_directory(d);
         ::chmod(d.c_str(), 01777);
         return d;
       },
       "is writable by group or others (mode 1777)", false},
      {"another user's",
       [](const auto& d) {
         std::filesystem::create_directory(d);
         ::chmod(d.c_str(), 0700);
         // Changing the owner needs root. The abort stops the run rather than testing a directory
         // that still belongs to the caller.
         if (::chown(d.c_str(), 65534, 65534) != 0) std::abort();
         return d;
       },
       "belongs to uid 65534", true},
      {"a symbolic link to a private directory of ours",
       [](const auto& d) {
         // The target is private and belongs to the caller, so it would pass by itself; only the
         // link leading to it can be the reason for the refusal.
         std::filesystem::path real = d.string() + ".real";
         std::filesystem::create_directory(real);
         ::chmod(real.c_str(), 0700);
         std::filesystem::create_directory_symlink(real, d);
         return d;
       },
       "is a symbolic link", false},
      {"a file",
       [](const auto& d) {
         std::ofstream(d) << "x";
         return d;
       },
       "is not a directory", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Skips this one case and lets the others run, where a skip of the whole test would lose them.
    if (c.needs_root && ::geteuid() != 0) {
      std::printf("[ SKIPPED  ] %s: giving a directory to another user needs root\n", c.what);
      continue;
    }
    TempDir d;
    const auto store = d.path() / "store";
    kr460sim::CreateToken(store, MakeToken("tok"));
    const auto sim = c.stage(d.path() / "sim");
    // The awaited control file should never appear here, so Serve normally returns because the
    // program exits by itself.
    auto [rc, err] = Serve({"--tcp", "--store", store.string(), "--sim-dir", sim.string()}, {},
                           sim / "kr460-sim.ctl", d.path() / "err");
    EXPECT_EQ(rc, 1);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // the message may go on after the reason.
    EXPECT_EQ(err.rfind("kr460-sim: sim directory " + sim.string() + " " + c.reason, 0), 0u) << err;
    // Nothing was placed there.
    std::error_code ec;
    // Follows the link case to its target directory, and passes over the case where the path is a
    // plain file.
    if (std::filesystem::is_directory(sim, ec)) {
      EXPECT_TRUE(std::filesystem::is_empty(sim))
          << "something was created in the refused directory";
    }
  }
}

TEST(SimDir, TheDefaultDirectoryIsMadePrivateAndAnOwnedOneWithoutOthersWriteIsTaken) {
  TempDir d;
  const auto store = d.path() / "store";
  kr460sim::CreateToken(store, MakeToken("tok"));
  // $XDG_RUNTIME_DIR/kr460-sim, its missing parent too, under umask 0.
  const auto runtime = d.path() / "run" / "user";
  auto [rc, err] = Serve({"--store", store.string()}, {"XDG_RUNTIME_DIR=" + runtime.string()},
                         runtime / "kr460-sim" / "kr460-sim.ctl", d.path() / "err");
  // Serve sends SIGTERM once the control file exists, so this also checks a clean stop.
  EXPECT_EQ(rc, 0) << err;
  for (const auto& p : {runtime, runtime / "kr460-sim"}) {
    struct stat st {};
    ASSERT_EQ(::lstat(p.c_str(), &st), 0) << p;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask covers the set-id and sticky bits as well, so none of them may be set either.
    EXPECT_EQ(st.st_mode & 07777, 0700u) << p;
  }
  // After the stop, the files the program placed must be gone again while the directory itself
  // stays.
  EXPECT_TRUE(std::filesystem::is_empty(runtime / "kr460-sim"));

  // The same through KR460_SIM_DIR; an existing 0755 directory is taken.
  const auto mine = d.path() / "mine";
  std::filesystem::create_directory(mine);
  ::chmod(mine.c_str(), 0755);
  // Waits for the token's own socket this time, not the control file, and reuses the two result
  // variables from the first run.
  std::tie(rc, err) = Serve({"--store", store.string()}, {"KR460_SIM_DIR=" + mine.string()},
                            mine / "tok.sock", d.path() / "err");
  EXPECT_EQ(rc, 0) << err;
  struct stat st {};
  ASSERT_EQ(::lstat(mine.c_str(), &st), 0);
  // The mode is unchanged: a directory that others can read but not write is used as it is and not
  // tightened to 0700.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

}  // namespace
}  // namespace simtest

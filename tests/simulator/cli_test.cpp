// The kr460-sim command: create, list, remove, issuing-files, family-key,
// and serve with plug/unplug and a clean stop on SIGTERM or SIGINT, over
// Unix-domain sockets and loopback TCP.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "simulator/store.h"
#include "tests/simulator/sim_fixture.h"

namespace simtest {
namespace {

const std::string kSim = std::string(KR460_BINARY_DIR) + "/simulator/kr460-sim";

// The command goes through the shell, so spaces in args separate arguments, and 2>&1 puts error
// messages into the returned text as well. The code is -1 when the shell did not exit normally.
std::pair<int, std::string> RunSim(const std::string& args) {
  std::string cmd = kSim + " " + args + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[512];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  int rc = ::pclose(p);
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, out};
}

void WriteText(const std::filesystem::path& p, const std::string& s) { std::ofstream(p) << s; }

// The signal stops serve: it exits with 0 and leaves an empty sim directory.
void ExpectCleanStop(ChildProcess& serve, int signal, const std::filesystem::path& sim) {
  ::kill(serve.pid(), signal);
  // The directory is checked only after the process has ended, so the check can't race with the
  // removal of its files.
  int status = serve.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(std::filesystem::is_empty(sim));
}

TEST(SimCli, CreateListRemoveAndKeys) {
  TempDir d;
  const std::string store = (d.path() / "store").string();
  // The user PIN file ends with a newline and the developer PIN file is written without adding
  // one; create must take both. The file "short" holds seven characters, one fewer than the user
  // PIN that is accepted.
  WriteText(d.path() / "u", "12345678\n");
  WriteText(d.path() / "v", std::string(kDevPin.begin(), kDevPin.end()));
  WriteText(d.path() / "short", "1234567\n");
  const std::string pins = " --user-pin-file " + (d.path() / "u").string() + " --dev-pin-file " +
                           (d.path() / "v").string();
  EXPECT_EQ(RunSim("create --store " + store + " b --serial 0011223344556677" + pins).first, 0);
  EXPECT_EQ(RunSim("create --store " + store + " a --customer-seed abc" + pins).first, 0);
  // Refused because the name a is taken; the PIN files are the ones that worked above.
  EXPECT_NE(RunSim("create --store " + store + " a" + pins).first, 0);
  EXPECT_NE(RunSim("create --store " + store + " c --user-pin-file " +
                   (d.path() / "short").string() + " --dev-pin-file " + (d.path() / "v").string())
                .first,
            0);
  EXPECT_NE(RunSim("create --store " + store + " c --serial 00112233").first, 0);
  // The two refused round counts must leave no token behind: the create with 50 rounds uses the
  // name c again, and a taken name is refused, as shown with a.
  EXPECT_NE(RunSim("create --store " + store + " c --pin-hash-rounds 0" + pins).first, 0);
  EXPECT_NE(RunSim("create --store " + store + " c --pin-hash-rounds 1000001" + pins).first, 0);
  EXPECT_EQ(RunSim("create --store " + store + " c --pin-hash-rounds 50" + pins).first, 0);
  EXPECT_EQ(kr460sim::LoadToken(store, "c").pin_hash_rounds, 50u);
  // b was created without the option, so this pins the default round count.
  EXPECT_EQ(kr460sim::LoadToken(store, "b").pin_hash_rounds, 10000u);
  EXPECT_EQ(RunSim("remove --store " + store + " c").first, 0);
  auto [rc, out] = RunSim("list --store " + store);
  EXPECT_EQ(rc, 0);
  EXPECT_NE(out.find("b 0011223344556677\n"), std::string::npos);
  // Position 0 means that a is listed first although b was created first. Its serial was not given
  // to create, so only the name is compared.
  EXPECT_EQ(out.find("a "), 0u);
  EXPECT_EQ(RunSim("remove --store " + store + " a").first, 0);
  EXPECT_EQ(kr460sim::ListTokens(store), (std::vector<std::string>{"b"}));

  auto [krc, key] = RunSim("family-key");
  EXPECT_EQ(krc, 0);
  std::string mod;
  for (auto b : Family().modulus) {
    char h[3];
    // Two digits per byte keep leading zeros: a byte of 5 becomes 05.
    std::snprintf(h, sizeof h, "%02X", b);
    mod += h;
  }
  // The whole output is compared, error output included, so one extra line would fail the test.
  EXPECT_EQ(key, "family_key_modulus = " + mod + "\nfamily_key_exponent = 010001\n");

  EXPECT_EQ(RunSim("issuing-files " + (d.path() / "files").string()).first, 0);
  for (const char* f :
       {"0001.bin", "0003.bin", "0004.bin", "0005.bin", "0006.bin", "A082.bin", "1006.dat"})
    EXPECT_TRUE(std::filesystem::exists(d.path() / "files" / f)) << f;
  EXPECT_EQ(std::filesystem::file_size(d.path() / "files" / "1006.dat"), 16u);
  EXPECT_EQ(std::filesystem::file_size(d.path() / "files" / "20AA.dat"), 10240u);
}

TEST(SimCli, ServePlugUnplugAndStop) {
  TempDir d;
  const auto store = d.path() / "store", sim = d.path() / "sim";
  kr460sim::CreateToken(store, MakeToken("tok"));
  // The posed device gets its own socket in the sim directory, named by the first field, next to
  // the token's.
  ChildProcess child = ServeCommand(store, sim, {"--pose", "mouse,0x046D,0xC077,65,0"});
  ASSERT_TRUE(child.started());
  {
    Client c(sim / "tok.sock");
    EXPECT_TRUE(c.OpenSession().has_value());
  }
  EXPECT_TRUE(ProbeHello(sim / "mouse.sock").connected);
  EXPECT_EQ(RunSim("unplug --sim-dir " + sim.string() + " tok").first, 0);
  // Checked without a wait: the socket must be gone by the time the unplug command returns, and
  // back when plug returns.
  EXPECT_FALSE(std::filesystem::exists(sim / "tok.sock"));
  EXPECT_EQ(RunSim("plug --sim-dir " + sim.string() + " tok").first, 0);
  EXPECT_TRUE(std::filesystem::exists(sim / "tok.sock"));
  EXPECT_NE(RunSim("plug --sim-dir " + sim.string() + " nosuch").first, 0);

  // One server per store; tokens may be created but not removed while it serves.
  auto [src, sout] =
      RunSim("serve --store " + store.string() + " --sim-dir " + (d.path() / "sim2").string());
  // The second server gets a sim directory of its own, so the store is the only thing the two can
  // clash over.
  EXPECT_EQ(src, 1);
  EXPECT_EQ(sout, "kr460-sim: store " + store.string() + " is being served by another simulator\n");
  EXPECT_NE(RunSim("remove --store " + store.string() + " tok").first, 0);
  EXPECT_TRUE(std::filesystem::exists(store / "tok.token"));
  const std::string pins = " --user-pin " + std::string(kUserPin.begin(), kUserPin.end()) +
                           " --dev-pin " + std::string(kDevPin.begin(), kDevPin.end());
  // This token did not exist when serve started. Plug must find it in the store, and the PIN check
  // below shows that the PIN passed to create is the one in force.
  EXPECT_EQ(RunSim("create --store " + store.string() + " two --pin-hash-rounds 1" + pins).first,
            0);
  EXPECT_EQ(RunSim("plug --sim-dir " + sim.string() + " two").first, 0);
  {
    Client c(sim / "two.sock");
    ASSERT_TRUE(c.OpenSession().has_value());
    EXPECT_EQ(c.Cmd(0x20, 0, 0, kUserPin).sw, 0x9000);
  }

  // By now the directory holds sockets for tok, two and the mouse; all of them must go.
  ExpectCleanStop(child, SIGTERM, sim);
}

TEST(SimCli, ServeOverTcpWritesPrivateFilesAndRemovesThemOnStop) {
  TempDir d;
  const auto store = d.path() / "store", sim = d.path() / "sim";
  kr460sim::CreateToken(store, MakeToken("tok"));
  ChildProcess child = ServeCommand(store, sim, {"--tcp", "--pose", "busy,0x096E,0x0304,65,1"});
  ASSERT_TRUE(child.started());
  for (const char* f : {"tok.tcp", "busy.tcp"}) {
    struct stat st {};
    // lstat does not follow a symbolic link, so a link to a regular file would fail the next
    // check. The mask 07777 also catches set-id and sticky bits.
    ASSERT_EQ(::lstat((sim / f).c_str(), &st), 0) << f;
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u) << f;
  }
  {
    auto tcp = ReadTcpFile(sim / "tok.tcp");
    ASSERT_TRUE(tcp.has_value());
    // Over TCP a client needs both the port and the secret, and takes them from this file.
    Client c(tcp->port, tcp->secret);
    ASSERT_TRUE(c.OpenSession().has_value());
    EXPECT_EQ(c.Cmd(0x20, 0, 0, kUserPin).sw, 0x9000);
  }
  EXPECT_EQ(RunSim("unplug --sim-dir " + sim.string() + " tok").first, 0);
  EXPECT_FALSE(std::filesystem::exists(sim / "tok.tcp"));
  EXPECT_EQ(RunSim("plug --sim-dir " + sim.string() + " tok").first, 0);
  EXPECT_TRUE(std::filesystem::exists(sim / "tok.tcp"));

  ExpectCleanStop(child, SIGINT, sim);
}

TEST(SimCli, ServePacedWithAnExchangeLog) {
  TempDir d;
  const auto store = d.path() / "store", sim = d.path() / "sim", log = d.path() / "exchanges.log";
  kr460sim::CreateToken(store, MakeToken("tok"));
  // RunSim returns only when the command ends, so an unknown pace has to be refused before serving
  // begins; otherwise the test would hang here.
  EXPECT_NE(
      RunSim("serve --store " + store.string() + " --sim-dir " + sim.string() + " --pace usb-hs")
          .first,
      0);
  ChildProcess child =
      ServeCommand(store, sim, {"--pace", "usb-fs", "--exchange-log", log.string()});
  ASSERT_TRUE(child.started());
  {
    Client c(sim / "tok.sock");
    ASSERT_TRUE(c.OpenSession().has_value());
    EXPECT_EQ(c.Cmd(0xCA, 0, 0, {}).sw, 0x9000);
  }
  ::kill(child.pid(), SIGTERM);
  int status = child.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Read after the server has exited, so no line can still be on its way to the file.
  std::ifstream in(log);
  std::vector<std::string> tails;
  for (std::string line; std::getline(in, line);) {
    std::istringstream ls(line);
    std::string begin, end;
    ls >> begin >> end;
    // Counts the point and the digits after it: "12.345678" has size 9 and its point at 2, which
    // leaves 7, so six decimals.
    EXPECT_EQ(begin.size() - begin.find('.'), 7u) << line;  // microseconds
    EXPECT_LE(std::stod(begin), std::stod(end)) << line;
    std::string tail;
    // Takes the rest of the line with its leading space, which is why the expected texts begin
    // with one.
    std::getline(ls, tail);
    tails.push_back(tail);
  }
  // Exactly two exchanges are logged, in order: the one OpenSession makes, then the 0xCA command.
  EXPECT_EQ(tails, (std::vector<std::string>{" tok ins=47 in=1 out=2", " tok ins=CA in=1 out=1"}));
}

}  // namespace
}  // namespace simtest

// The store: state across restarts, what the state file holds, and a crash
// during a burst of writes.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "simulator/store.h"
#include "tests/simulator/sim_fixture.h"

namespace simtest {
namespace {

bool Contains(const Bytes& hay, const Bytes& needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

TEST_F(SimTest, StateSurvivesARestartButVerificationDoesNot) {
  ASSERT_EQ(VerifyDev(*client), 0x9000);
  ASSERT_EQ(client->Cmd(0xE1, 0, 0, {0x00, 0x20, 0x10, 0x00, 0x01}).sw, 0x9000);
  ASSERT_EQ(client->Cmd(0xD6, 0x00, 0x20, {0x00, 0x00, 0x03, 0x00, 'x', 'y', 'z'}).sw, 0x9000);
  ASSERT_EQ(client->Cmd(0x20, 0, 0, FromText("wrongpin")).sw, 0x63C2);

  client.reset();
  server->Stop();
  EXPECT_TRUE(std::filesystem::is_empty(sim_dir()));
  StartServer();
  client = Connect();
  EXPECT_EQ(client->Cmd(0xCE, 0x00, 0x20, {}).data, (Bytes{0x10, 0x00, 0x01}));
  EXPECT_EQ(client->Cmd(0xD6, 0x00, 0x20, {0x00, 0x00, 0x01, 0x00, 'q'}).sw, 0x6D80);
  EXPECT_EQ(client->Cmd(0x20, 0, 0, FromText("wrongpin")).sw, 0x63C1);  // the counter was kept
  EXPECT_EQ(client->Cmd(0xC5, 0, 0, {}).data.at(12), 1);
}

TEST_F(SimTest, StateFileIsPrivateAndHoldsNoPin) {
  const auto file = store() / "tok.token";
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  Bytes text = ReadDisk(file);
  for (const Bytes& pin : {kUserPin, kDevPin}) {
    EXPECT_FALSE(Contains(text, pin));
    std::string hex;
    for (auto b : pin) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
    EXPECT_FALSE(Contains(text, FromText(hex)));
  }
  // Two tokens with the same PINs get different verifiers.
  kr460sim::CreateToken(store(), MakeToken("twin"));
  auto a = kr460sim::LoadToken(store(), "tok"), b = kr460sim::LoadToken(store(), "twin");
  EXPECT_NE(a.user.hash, b.user.hash);
  EXPECT_THROW(kr460sim::CreateToken(store(), MakeToken("twin")), std::runtime_error);
  EXPECT_THROW(kr460sim::CreateToken(store(), MakeToken("../evil")), std::runtime_error);
  EXPECT_EQ(kr460sim::ListTokens(store()), (std::vector<std::string>{"tok", "twin"}));
  // A store keeps its tokens while it is served.
  EXPECT_THROW(kr460sim::RemoveToken(store(), "twin"), std::runtime_error);
  server->Stop();
  kr460sim::RemoveToken(store(), "twin");
  EXPECT_EQ(kr460sim::ListTokens(store()), (std::vector<std::string>{"tok"}));
}

// A child process serves the store; the parent writes a counter into a file
// as fast as it is answered and kills the child with SIGKILL in the middle.
// The state file must load and hold at least the last answered value.
TEST(SimCrash, KillDuringABurstOfWritesLeavesAValidState) {
  TempDir dir;
  const auto store = dir.path() / "store", sim = dir.path() / "sim";
  kr460sim::CreateToken(store, MakeToken("tok"));
  ChildProcess child =
      ServeInChild(store, sim);  // no server left behind when an assertion ends the test
  ASSERT_TRUE(child.started());
  const auto sock = sim / "tok.sock";
  std::uint32_t answered = 0;
  {
    Client c(sock);
    ASSERT_TRUE(c.connected());
    ASSERT_TRUE(c.OpenSession());
    ASSERT_EQ(c.Cmd(0x20, 1, 0, kDevPin).sw, 0x9000);
    ASSERT_EQ(c.Cmd(0xE1, 0, 0, {0x00, 0x20, 0xFC, 0x03, 0x01}).sw, 0x9000);  // 1020 bytes
    for (std::uint32_t v = 1; v <= 40; ++v) {
      Bytes piece = {0x00, 0x00, 0xFC, 0x03};  // the whole file each time
      for (int i = 0; i < 255; ++i)
        piece.insert(piece.end(),
                     {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                      static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
      if (v == 30) {
        // Send the request and kill while it is being handled.
        Bytes m = Msg(0xD6, 0x00, 0x20, piece);
        for (std::size_t off = 0; off < m.size(); off += 58) {
          Report r{};
          std::size_t len = std::min<std::size_t>(58, m.size() - off);
          r[1] = static_cast<std::uint8_t>(m.size() >> 8),
          r[2] = static_cast<std::uint8_t>(m.size());
          r[3] = static_cast<std::uint8_t>(off >> 8), r[4] = static_cast<std::uint8_t>(off);
          r[6] = static_cast<std::uint8_t>(len);
          std::copy(m.begin() + static_cast<std::ptrdiff_t>(off),
                    m.begin() + static_cast<std::ptrdiff_t>(off + len), r.begin() + 7);
          c.SendPlain(r);
        }
        ::kill(child.pid(), SIGKILL);
        break;
      }
      ASSERT_EQ(c.Cmd(0xD6, 0x00, 0x20, piece).sw, 0x9000);
      answered = v;
    }
  }
  int status = child.Wait();
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ(answered, 29u);

  kr460sim::TokenState s = kr460sim::LoadToken(store, "tok");
  ASSERT_TRUE(s.root);
  kr460sim::Node* f = s.root->Child(0x2000);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->data.size(), 1020u);
  std::uint32_t v = static_cast<std::uint32_t>(f->data[0]) << 24 | f->data[1] << 16 |
                    f->data[2] << 8 | f->data[3];
  EXPECT_TRUE(v == 29 || v == 30) << v;
  for (std::size_t i = 0; i < 1020; i += 4)
    ASSERT_TRUE(std::equal(f->data.begin(), f->data.begin() + 4,
                           f->data.begin() + static_cast<std::ptrdiff_t>(i)));
  // A new server takes the store over, stale socket and temporary files and all.
  kr460sim::Server again(store, sim);
  Client c(sim / "tok.sock");
  EXPECT_TRUE(c.OpenSession().has_value());
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(store))
    files.push_back(e.path().filename().string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{".lock", "tok.token"}));
}

}  // namespace
}  // namespace simtest

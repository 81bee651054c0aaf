// A private store and sim directory with one token served by the in-process
// server, and a client that has keyed the channel.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "simulator/sim_harness.h"
#include "tests/simulator/sim_client.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace simtest {

inline const Bytes kUserPin = FromText("12345678");
inline const Bytes kDevPin = FromText("DEVELOPER-PIN-0123456789");  // 24 bytes
inline const std::array<std::uint8_t, 8> kSerial = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};

using kr460::testsupport::ChildProcess;
using kr460::testsupport::TempDir;
using kr460::testsupport::WaitConnectable;

// A child process that serves the store with the in-process server until
// it is killed. Returns once the server is up; started() is false when it
// could not start.
inline ChildProcess ServeInChild(const std::filesystem::path& store,
                                 const std::filesystem::path& sim) {
  return ChildProcess::Fork([&](int ready) -> int {
    kr460sim::Server s(store, sim);
    if (::write(ready, "x", 1) != 1) return 3;
    for (;;) ::pause();
  });
}

// `kr460-sim serve --store STORE --sim-dir SIM ARGS...` as a child process.
// Returns once its control socket accepts, that is once it serves every
// token of the store; started() is false when it ended first.
inline ChildProcess ServeCommand(const std::filesystem::path& store,
                                 const std::filesystem::path& sim,
                                 const std::vector<std::string>& args = {}) {
  std::vector<std::string> argv = {std::string(KR460_BINARY_DIR) + "/simulator/kr460-sim",
                                   "serve",
                                   "--store",
                                   store.string(),
                                   "--sim-dir",
                                   sim.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess child = ChildProcess::Run(argv, {.err = 2});
  if (!WaitConnectable(sim / "kr460-sim.ctl", &child)) child.Kill();
  return child;
}

inline kr460sim::TokenSpec MakeToken(const std::string& name, std::uint8_t user_tries = 3,
                                     std::uint8_t dev_tries = 3) {
  kr460sim::TokenSpec s;
  s.name = name;
  s.serial = kSerial;
  s.user_pin = kUserPin;
  s.dev_pin = kDevPin;
  s.user_try_limit = user_tries;
  s.dev_try_limit = dev_tries;
  return s;
}

class SimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kr460sim::CreateToken(store(), MakeToken("tok"));
    StartServer();
    client = Connect();
  }

  std::filesystem::path store() const { return dir.path() / "store"; }
  std::filesystem::path sim_dir() const { return dir.path() / "sim"; }
  std::filesystem::path Socket(const std::string& name = "tok") const {
    return sim_dir() / (name + ".sock");
  }
  std::filesystem::path TcpFile(const std::string& name = "tok") const {
    return sim_dir() / (name + ".tcp");
  }

  void StartServer() { server = std::make_unique<kr460sim::Server>(store(), sim_dir(), options); }

  std::unique_ptr<Client> Connect(const std::string& name = "tok") {
    auto c = std::make_unique<Client>(Socket(name));
    EXPECT_TRUE(c->connected());
    EXPECT_TRUE(c->OpenSession().has_value());
    return c;
  }

  // Over loopback TCP, with the address and secret of the interface's file.
  std::unique_ptr<Client> ConnectTcp(const std::string& name = "tok") {
    auto tcp = ReadTcpFile(TcpFile(name));
    EXPECT_TRUE(tcp.has_value());
    if (!tcp) return nullptr;
    auto c = std::make_unique<Client>(tcp->port, tcp->secret);
    EXPECT_TRUE(c->connected());
    EXPECT_EQ(c->hello_size(), 16u);
    EXPECT_TRUE(c->OpenSession().has_value());
    return c;
  }

  std::uint16_t VerifyUser(Client& c) { return c.Cmd(0x20, 0, 0, kUserPin).sw; }
  std::uint16_t VerifyDev(Client& c) { return c.Cmd(0x20, 1, 0, kDevPin).sw; }

  // Creates file id of kind in the current directory and writes data in
  // pieces of at most 1020 bytes, as the issuing station does.
  void Load(Client& c, std::uint16_t id, std::uint8_t kind, const Bytes& data) {
    ASSERT_EQ(c.Cmd(0xE1, 0, 0,
                    {static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8),
                     static_cast<std::uint8_t>(data.size()),
                     static_cast<std::uint8_t>(data.size() >> 8), kind})
                  .sw,
              0x9000);
    for (std::size_t off = 0; off < data.size(); off += 1020) {
      std::size_t n = std::min<std::size_t>(1020, data.size() - off);
      Bytes piece(4 + n);
      piece[0] = static_cast<std::uint8_t>(off), piece[1] = static_cast<std::uint8_t>(off >> 8);
      piece[2] = static_cast<std::uint8_t>(n), piece[3] = static_cast<std::uint8_t>(n >> 8);
      std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(off), n, piece.begin() + 4);
      ASSERT_EQ(
          c.Cmd(0xD6, static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8), piece).sw,
          0x9000);
    }
  }

  static Bytes ReadDisk(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  // Issues the token with the simulator's issuing files.
  void Issue(Client& c) {
    std::filesystem::path files = dir.path() / "issuing";
    kr460sim::WriteIssuingFiles(files);
    ASSERT_EQ(c.Cmd(0xA4, 0x00, 0x3F, {}).sw, 0x9000);
    ASSERT_EQ(VerifyDev(c), 0x9000);
    const std::pair<std::uint16_t, const char*> programs[] = {
        {0x0001, "0001.bin"}, {0x0003, "0003.bin"}, {0x0004, "0004.bin"},
        {0x0005, "0005.bin"}, {0x0006, "0006.bin"}, {0xA082, "A082.bin"}};
    for (auto [id, file] : programs) Load(c, id, 0, ReadDisk(files / file));
    Load(c, 0x1006, 1, ReadDisk(files / "1006.dat"));
    Load(c, 0x20AA, 1, ReadDisk(files / "20AA.dat"));
  }

  TempDir dir;
  kr460sim::ServerOptions options;  // set before SetUp
  std::unique_ptr<kr460sim::Server> server;
  std::unique_ptr<Client> client;
};

}  // namespace simtest

// The `sim` backend over loopback TCP against a scripted peer in this
// process: the ".tcp" file format, the proof of the secret (and peers that
// squat a port without knowing it) and the hello, listing order,
// reports that arrive in pieces, the flush, a peer that goes away, and the
// sim directory's ownership rule.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "kr460/kr460.h"
#include "platform/backends.h"
#include "platform/settings.h"
#include "platform/win/tcp_interface.h"
#include "tests/windows/tcp_peer.h"
#include "tests/windows/win_support.h"

namespace kr460::testing {
namespace {

using platform::DeviceHandle;
using platform::InterfaceInfo;
using platform::IoResult;
using platform::kSimBackend;
using platform::OpenResult;

// All 65 bytes are alike, the report ID included, so a report put together from pieces of two
// different ones does not compare equal.
std::string Report(uint8_t fill) { return std::string(65, static_cast<char>(fill)); }

// Most tests hand settings_ straight to the backend. Those that go through KREnumTokens set
// environment variables instead, as that call takes no settings from its caller.
class SimTcp : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_.sim_dir = dir_.path();
    settings_.timeout_ms = 2000;
  }
  std::vector<InterfaceInfo> List() {
    std::vector<InterfaceInfo> out;
    kSimBackend.list(settings_, 0x096E, 0x0304, &out);
    return out;
  }
  // Builds the path in the form the listing reports and open accepts: "t" becomes "sim:", the
  // folder, a backslash and "t.tcp".
  std::string Path(const std::string &name) { return "sim:" + dir_.path() + "\\" + name + ".tcp"; }

  WinTempDir dir_{"simtcp"};
  platform::Settings settings_;
};

TEST(TcpFile, TheOneLineFormat) {
  const std::string secret = "00112233445566778899aabbccddeeff";
  struct Case {
    std::string text;
    bool ok;
    uint16_t port;
  };
  // The rows test both sides of each limit: ports 1 and 65535 pass, 0 and 65536 do not; the secret
  // has exactly 32 hex digits, so 31 and 33 fail. Fields are parted by a single blank, and at most
  // one line end may follow.
  const Case cases[] = {
      {"127.0.0.1 4321 " + secret, true, 4321},
      {"127.0.0.1 4321 " + secret + "\n", true, 4321},
      {"127.0.0.1 65535 " + secret + "\r\n", true, 65535},
      {"127.0.0.1 1 " + secret, true, 1},
      {"127.0.0.1 0 " + secret, false, 0},
      {"127.0.0.1 65536 " + secret, false, 0},
      {"127.0.0.1 123456 " + secret, false, 0},
      {"127.0.0.1 43x1 " + secret, false, 0},
      {"127.0.0.1  4321 " + secret, false, 0},
      {"10.0.0.1 4321 " + secret, false, 0},  // loopback only
      {"localhost 4321 " + secret, false, 0},
      {"127.0.0.1 4321 00112233445566778899AABBCCDDEEFF", false, 0},  // lower case only
      {"127.0.0.1 4321 " + secret.substr(1), false, 0},
      {"127.0.0.1 4321 " + secret + "0", false, 0},
      {"127.0.0.1 4321 " + secret + " ", false, 0},
      {"127.0.0.1 4321 " + secret + "\n\n", false, 0},
      {"", false, 0},
  };
  for (const Case &c : cases) {
    platform::TcpInterface parsed;
    EXPECT_EQ(platform::ParseTcpInterface(c.text, &parsed), c.ok) << "[" << c.text << "]";
    // The output is examined only after a successful parse. The first and last bytes, from "00"
    // and "ff", show that the 32 digits became 16 bytes in the order written.
    if (c.ok) {
      EXPECT_EQ(parsed.port, c.port);
      EXPECT_EQ(parsed.secret[0], 0x00);
      EXPECT_EQ(parsed.secret[15], 0xFF);
    }
  }
}

TEST_F(SimTcp, ListingProbesEachInterfaceInNameOrder) {
  TcpPeer b(dir_.path(), "b", {});
  TcpPeer a(dir_.path(), "a", {0, 0x046D, 0xC31C, 0, 65, 65});
  TcpPeer upper(dir_.path(), "Zed", {});  // names are case-blind on Windows
  TcpPeer held(dir_.path(), "c-held", {1});
  TcpPeer denied(dir_.path(), "d-denied", {2});
  WriteFileWithDacl(dir_ / "e-garbled.tcp", "127.0.0.1 x\n", "");
  WriteFileWithDacl(dir_ / "not-an-interface.tcpx", "", "");
  const std::vector<InterfaceInfo> listed = List();
  ASSERT_EQ(listed.size(), 6u);
  const char *order[] = {"Zed", "a", "b", "c-held", "d-denied", "e-garbled"};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(listed[i].path, Path(order[i]));
  EXPECT_EQ(listed[1].vendor_id, 0x046D);
  EXPECT_EQ(listed[1].product_id, 0xC31C);
  EXPECT_EQ(listed[1].feature_report_length, 0);
  EXPECT_EQ(listed[2].vendor_id, 0x096E);
  EXPECT_EQ(listed[2].feature_report_length, 65);
  EXPECT_EQ(listed[2].probe, OpenResult::kOk);
  EXPECT_EQ(listed[3].probe, OpenResult::kSharingViolation);
  EXPECT_EQ(listed[4].probe, OpenResult::kAccessDenied);
  EXPECT_EQ(listed[5].probe, OpenResult::kCannotOpen);
  EXPECT_EQ(b.wrong_proofs(), 0);
}

TEST_F(SimTcp, AWrongSecretOrAClosedPortCannotBeOpened) {
  // The host's proof under the file's wrong secret never goes out: the
  // peer's own proof fails first.
  {
    TcpPeer peer(dir_.path(), "t", {});
    // The same port with another secret.
    std::string line = ReadFileBytes(peer.file());
    ASSERT_GE(line.size(), 2u);
    line[line.size() - 2] = line[line.size() - 2] == '0' ? '1' : '0';
    WriteFileWithDacl(dir_ / "other.tcp", line, "");
    DeviceHandle h;
    EXPECT_EQ(kSimBackend.open(settings_, Path("other").c_str(), &h), OpenResult::kCannotOpen);
    EXPECT_TRUE(WaitUntil([&] { return peer.wrong_proofs() == 1; }, 3000));
    EXPECT_EQ(peer.received().size(), 16u) << "only the host's nonce";
    ASSERT_EQ(kSimBackend.open(settings_, Path("t").c_str(), &h), OpenResult::kOk);
    kSimBackend.close(&h);
  }
  // The peer is gone; its port is closed (the file stays behind here).
  DeviceHandle h;
  EXPECT_EQ(kSimBackend.open(settings_, Path("other").c_str(), &h), OpenResult::kCannotOpen);
  EXPECT_EQ(kSimBackend.open(settings_, Path("missing").c_str(), &h), OpenResult::kCannotOpen);
}

// A program on the port of a ".tcp" file that does not know the secret
// (its proof fails) or answers the old way (the hello at once, no proof)
// gets the host's nonce and nothing else, never the secret; the interface
// cannot be opened, and the scan lists no token.
TEST_F(SimTcp, APeerThatCannotProveTheSecretGetsNothing) {
  SetEnv("KR460_BACKENDS", "sim");
  SetEnv("KR460_SIM_DIR", dir_.path());
  SetEnv("KR460_TIMEOUT_MS", "1000");
  settings_.timeout_ms = 1000;
  const std::pair<const char *, PeerProofMode> squatters[] = {
      {"a wrong proof", PeerProofMode::kWrongProof},
      {"the old way, without a proof", PeerProofMode::kOldUnproven},
  };
  for (const auto &[what, mode] : squatters) {
    SCOPED_TRACE(what);
    TcpPeer peer(dir_.path(), "t", {}, {}, mode);
    DeviceHandle h;
    EXPECT_EQ(kSimBackend.open(settings_, Path("t").c_str(), &h), OpenResult::kCannotOpen);
    const std::vector<InterfaceInfo> listed = List();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].probe, OpenResult::kCannotOpen);
    uint32_t count = 7;
    EXPECT_EQ(KREnumTokens(nullptr, &count), KR_ERR_NO_DEVICE_LIST);
    EXPECT_EQ(count, 0u);
    const std::string got = peer.received();
    EXPECT_EQ(got.size(), 3 * 16u) << "a nonce per connection, nothing after it";
    EXPECT_EQ(got.find(std::string(reinterpret_cast<const char *>(peer.secret()), 16)),
              std::string::npos);
  }
}

// Whoever may read the file knows the secret: such a file is refused
// before any connection, like one that others may change.
TEST_F(SimTcp, AFileOthersMayReadIsRefused) {
  TcpPeer peer(dir_.path(), "t", {});
  const std::string line = ReadFileBytes(peer.file());
  const std::pair<const char *, const char *> dacls[] = {
      {"everyone may read", "(A;;FR;;;WD)"},
      {"everyone may write", "(A;;FW;;;WD)"},
      {"users may read", "(A;;FR;;;BU)"},
  };
  for (const auto &[what, ace] : dacls) {
    SCOPED_TRACE(what);
    WriteFileWithDacl(dir_ / "open.tcp", line, ace);
    platform::TcpInterface parsed;
    bool refused = false;
    EXPECT_FALSE(platform::ReadTcpInterface(dir_ / "open.tcp", &parsed, &refused));
    EXPECT_TRUE(refused);
    DeviceHandle h;
    EXPECT_EQ(kSimBackend.open(settings_, Path("open").c_str(), &h), OpenResult::kCannotOpen);
  }
  EXPECT_EQ(peer.connections(), 0);
  // What Wine shows of the Unix mode bits: 0644 lets others read.
  ASSERT_TRUE(StartUnixCommand("chmod 0644 '" + UnixPath(peer.file()) + "'"));
  platform::TcpInterface parsed;
  bool refused = false;
  if (!WaitUntil([&] { return !platform::ReadTcpInterface(peer.file(), &parsed, &refused); }, 3000))
    ADD_FAILURE() << "a file of mode 0644 was taken";
  EXPECT_TRUE(refused);
  DeviceHandle h;
  EXPECT_EQ(kSimBackend.open(settings_, Path("t").c_str(), &h), OpenResult::kCannotOpen);
  EXPECT_EQ(peer.connections(), 0);
}

TEST_F(SimTcp, ReportsInPiecesFlushAndTimeout) {
  // Each answer: the request's first byte after the ID, as a whole report
  // sent in three pieces.
  TcpPeer peer(dir_.path(), "t", {}, [](const uint8_t request[65]) {
    const std::string r = Report(request[1]);
    // The pieces are 1, 40 and 24 bytes, together 65. A read that took the first piece for a whole
    // report would fail.
    return std::vector<std::string>{r.substr(0, 1), r.substr(1, 40), r.substr(41)};
  });
  DeviceHandle h;
  ASSERT_EQ(kSimBackend.open(settings_, Path("t").c_str(), &h), OpenResult::kOk);
  uint8_t out[65], in[65];
  // The fill byte changes with each round, so an answer left over from the round before would not
  // match.
  for (uint8_t round = 1; round <= 3; ++round) {
    std::memset(out, round, sizeof out);
    ASSERT_EQ(kSimBackend.write(&h, out, 1000), IoResult::kOk);
    ASSERT_EQ(kSimBackend.read(&h, in, 1000), IoResult::kOk);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(in), 65), Report(round));
  }
  // Stale reports, the last one only half there when the flush starts.
  peer.Push(Report(0xA1) + Report(0xA2) + Report(0xA3).substr(0, 30));
  // Gives the 65 + 65 + 30 = 160 bytes time to arrive, so that the flush finds them waiting.
  Sleep(50);
  // The missing 35 bytes are sent after a delay, while the flush is meant to be running. It has to
  // wait for them: if it dropped only the 30 that are there, the tail would be taken for the start
  // of the next report and shift everything after it.
  std::thread rest([&] {
    Sleep(100);
    peer.Push(Report(0xA3).substr(30));
  });
  EXPECT_TRUE(kSimBackend.flush(&h));
  // Joined before the read, so that the tail has been sent by then and any leftover would be
  // noticed.
  rest.join();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(kSimBackend.read(&h, in, 300), IoResult::kTimeout) << "nothing stale is left";
  const auto waited = std::chrono::steady_clock::now() - start;
  // The lower bound is a little under the 300 ms asked for, to allow for timer granularity; the
  // upper one shows that the read's own timeout applied.
  EXPECT_GE(waited, std::chrono::milliseconds(250));
  EXPECT_LT(waited, std::chrono::milliseconds(2000));
  kSimBackend.close(&h);
}

TEST_F(SimTcp, APeerThatGoesAwayFailsAtOnce) {
  TcpPeer peer(dir_.path(), "t", {});
  DeviceHandle h;
  ASSERT_EQ(kSimBackend.open(settings_, Path("t").c_str(), &h), OpenResult::kOk);
  // Only 20 of the 65 bytes, so the read is in the middle of a report when the connection ends.
  peer.Push(Report(7).substr(0, 20));
  std::thread unplug([&] {
    Sleep(100);
    peer.Unplug();
  });
  uint8_t in[65];
  const auto start = std::chrono::steady_clock::now();
  // The timeout of 60 seconds is far above the 5 seconds allowed below, so a read that merely
  // waited it out would fail the test.
  EXPECT_EQ(kSimBackend.read(&h, in, 60000), IoResult::kDisconnected) << "ended inside a report";
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  unplug.join();
  EXPECT_FALSE(kSimBackend.flush(&h));
  kSimBackend.close(&h);
}

TEST_F(SimTcp, HelloWithOtherReportLengthsIsRefusedAtOpen) {
  TcpPeer peer(dir_.path(), "t", {0, 0x096E, 0x0304, 65, 64, 65});
  // Everything matches a token except the 64 among the last two lengths, where 65 is required.
  DeviceHandle h;
  EXPECT_EQ(kSimBackend.open(settings_, Path("t").c_str(), &h), OpenResult::kCannotOpen);
}

// The sim directory and its files must be the caller's and closed to
// others; otherwise nothing in it is opened and the scan notes access denied.
TEST_F(SimTcp, OnlyAFolderClosedToOthersIsUsed) {
  SetEnv("KR460_BACKENDS", "sim");
  SetEnv("KR460_TIMEOUT_MS", "2000");
  struct Case {
    const char *name;
    const char *folder_aces;  // beyond SYSTEM and the caller
    uint32_t result;
    uint32_t count;
  };
  // With no array and a count of 0, one usable token gives KR_ERR_BUFFER_TOO_SMALL and a count of
  // 1, so that result means success here. Reading and listing by others (FRFX) is tolerated, full
  // access (FA) is not. OICI passes the entry on to files and subfolders.
  const Case cases[] = {
      {"private", "", KR_ERR_BUFFER_TOO_SMALL, 1},
      {"others may read and list", "(A;OICI;FRFX;;;WD)", KR_ERR_BUFFER_TOO_SMALL, 1},
      {"others may add files", "(A;OICI;FA;;;WD)", KR_ERR_ACCESS_DENIED, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    WinTempDir parent("simdir");
    const std::string sim = parent / "sim";
    CreateDirWithDacl(sim, c.folder_aces);
    SetEnv("KR460_SIM_DIR", sim);
    TcpPeer peer(sim, "t1", {});
    uint32_t count = 0;
    EXPECT_EQ(KREnumTokens(nullptr, &count), c.result);
    EXPECT_EQ(count, c.count);
    if (c.count == 0) {
      EXPECT_EQ(peer.connections(), 0) << "nothing in the folder was opened";
      EXPECT_NE(
          std::string(KRGetLastSettingsError()).find("other users may write to the sim directory"),
          std::string::npos)
          << KRGetLastSettingsError();
    }
  }
  // A missing folder is an empty list.
  SetEnv("KR460_SIM_DIR", dir_ / "missing");
  // Starts at 5 to show that the call itself sets the count to 0.
  uint32_t count = 5;
  EXPECT_EQ(KREnumTokens(nullptr, &count), KR_OK);
  EXPECT_EQ(count, 0u);
}

// Files and folders of another account (made so by the Unix side, as root:
// Wine shows another Unix owner as another account).
TEST_F(SimTcp, AnotherUsersFolderOrFileIsRefused) {
  SetEnv("KR460_BACKENDS", "sim");
  const std::string sim = dir_ / "sim";
  CreateDirWithDacl(sim, "");
  SetEnv("KR460_SIM_DIR", sim);
  TcpPeer peer(sim, "t1", {});
  ASSERT_TRUE(StartUnixCommand("chown 65534 '" + UnixPath(peer.file()) + "'"));
  platform::TcpInterface parsed;
  bool refused = false;
  const bool changed = WaitUntil(
      [&] { return !platform::ReadTcpInterface(peer.file(), &parsed, &refused) && refused; }, 3000);
  if (!changed) GTEST_SKIP() << "the Unix side cannot give files away (not root)";
  uint32_t count = 0;
  EXPECT_EQ(KREnumTokens(nullptr, &count), KR_ERR_NO_DEVICE_LIST) << "a file of another user";
  EXPECT_EQ(count, 0u);
  EXPECT_NE(std::string(KRGetLastSettingsError()).find("belongs to another user"),
            std::string::npos)
      << KRGetLastSettingsError();
  EXPECT_EQ(peer.connections(), 0);

  ASSERT_TRUE(StartUnixCommand("chown 0 '" + UnixPath(peer.file()) + "'; chown 65534 '" +
                               UnixPath(sim) + "'"));
  ASSERT_TRUE(
      WaitUntil([&] { return platform::ReadTcpInterface(peer.file(), &parsed, &refused); }, 3000));
  std::vector<std::string> names;
  std::string why;
  ASSERT_TRUE(WaitUntil(
      [&] {
        why.clear();
        return platform::ListTcpInterfaces(sim, &names, &why) == platform::SimDirState::kRefused;
      },
      3000));
  EXPECT_NE(why.find("another user"), std::string::npos) << why;
  EXPECT_EQ(KREnumTokens(nullptr, &count), KR_ERR_ACCESS_DENIED) << "a folder of another user";
  EXPECT_EQ(peer.connections(), 0);
  StartUnixCommand("chown 0 '" + UnixPath(sim) + "'");
}

}  // namespace
}  // namespace kr460::testing

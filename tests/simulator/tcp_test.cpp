// The simulated HID transport over loopback TCP: the .tcp file, the mutual
// proof of the secret (exact bytes, computed here with OpenSSL), the hello,
// reports cut out of a byte stream, and delivery to every open connection of
// either transport.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "tests/simulator/sim_fixture.h"

namespace simtest {
namespace {

using namespace std::chrono_literals;

const std::array<std::uint8_t, 16> kTokenHello = {'K',  'R',  'S', 'M', 1,  0, 0x6E, 0x09,
                                                  0x04, 0x03, 65,  0,   65, 0, 65,   0};

class SimTcpTest : public SimTest {
 protected:
  SimTcpTest() { options.tcp = true; }

  std::string FileText(const std::string& name = "tok") const {
    std::ifstream in(TcpFile(name));
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::set<std::string> SimDirNames() const {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(sim_dir()))
      names.insert(e.path().filename().string());
    return names;
  }
};

// "127.0.0.1 PORT SECRET\n": PORT decimal without a leading zero, SECRET 32
// lower-case hex digits.
bool WellFormedLine(const std::string& s) {
  const std::string host = "127.0.0.1 ";
  if (s.compare(0, host.size(), host) != 0) return false;
  std::size_t i = host.size(), digits = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  if (digits == 0 || digits > 5 || s[host.size()] == '0' || i >= s.size() || s[i] != ' ')
    return false;
  const std::string secret = s.substr(i + 1);
  return secret.size() == 33 && secret.back() == '\n' &&
         secret.find_first_not_of("0123456789abcdef") == 32;
}

// The device-information request (one report, answered by 38 bytes and
// 0x90 0x00), enciphered under key.
Report InfoRequest(const std::array<std::uint8_t, 8>& key) {
  Report plain{}, wire{};
  plain[2] = 6, plain[6] = 6, plain[8] = 0xCA;
  HostEncipher(plain.data() + 1, wire.data() + 1, key.data());
  return wire;
}

void ExpectInfoAnswer(const Client& c, const std::optional<Report>& wire) {
  ASSERT_TRUE(wire.has_value());
  Report p = c.DecipherReport(*wire);
  EXPECT_EQ(p[1] << 8 | p[2], 40);
  EXPECT_EQ(p[6], 40);
  EXPECT_EQ(p[7 + 38] << 8 | p[7 + 39], 0x9000);
}

// Reads and drops whatever the connection has queued.
void Drain(Client& c) {
  while (c.Receive(200)) {
  }
}

int RawTcp(std::uint16_t port) { return ConnectLoopback(port); }

std::size_t ReadFor(int fd, std::uint8_t* p, std::size_t n, int timeout_ms) {
  std::size_t have = 0;
  pollfd pf{fd, POLLIN, 0};
  while (have < n && ::poll(&pf, 1, timeout_ms) == 1) {
    ssize_t r = ::recv(fd, p + have, n - have, 0);
    if (r <= 0) break;
    have += static_cast<std::size_t>(r);
  }
  return have;
}

// Whether the peer ends the connection (without another byte) within 5 s;
// *extra counts the bytes that came before the end.
bool EndsWithoutAWord(int fd, std::size_t* extra) {
  std::uint8_t b[64];
  *extra = 0;
  pollfd pf{fd, POLLIN, 0};
  while (::poll(&pf, 1, 5000) == 1) {
    ssize_t r = ::recv(fd, b, sizeof b, 0);
    if (r <= 0) return true;  // the end, or a reset
    *extra += static_cast<std::size_t>(r);
  }
  return false;
}

// The host's first two steps on a raw connection: sends nh, reads the
// peer's 48 bytes (and checks that nothing else comes).
struct Challenge {
  Nonce16 nh{}, np{};
  Proof32 peer_proof{};
  bool whole = false;
  bool nothing_more = false;
};
Challenge Challenged(int fd, const Nonce16& nh) {
  Challenge c;
  c.nh = nh;
  if (::send(fd, nh.data(), nh.size(), MSG_NOSIGNAL) != 16) return c;
  std::uint8_t got[49];
  const std::size_t n = ReadFor(fd, got, 48, 5000);
  c.whole = n == 48;
  std::copy(got, got + 16, c.np.begin());
  std::copy(got + 16, got + 48, c.peer_proof.begin());
  c.nothing_more = ReadFor(fd, got, 1, 200) == 0;  // no hello before the host's proof
  return c;
}

TEST_F(SimTcpTest, TheFileIsOnePrivateLineWithAFreshSecretPerPlugIn) {
  const std::string text = FileText();
  EXPECT_TRUE(WellFormedLine(text)) << text;
  struct stat st {};
  ASSERT_EQ(::lstat(TcpFile().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(SimDirNames(), (std::set<std::string>{"tok.sock", "tok.tcp"}));  // no temporaries left

  server->Unplug("tok");
  EXPECT_EQ(SimDirNames(), std::set<std::string>{});
  server->Plug("tok");
  const std::string again = FileText();
  EXPECT_TRUE(WellFormedLine(again)) << again;
  EXPECT_NE(again.substr(again.rfind(' ')), text.substr(text.rfind(' ')));
  EXPECT_NE(ConnectTcp(), nullptr);

  server->Pose({"busy", 0x096E, 0x0304, 65, 1});
  EXPECT_TRUE(std::filesystem::exists(TcpFile("busy")));
  server->RemovePose("busy");
  EXPECT_FALSE(std::filesystem::exists(TcpFile("busy")));

  server->Stop();
  EXPECT_EQ(SimDirNames(), std::set<std::string>{});
}

TEST_F(SimTcpTest, TheHelloFollowsTheProofAndTheExchangeFollowsTheHello) {
  auto c = ConnectTcp();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->hello(), kTokenHello);
  EXPECT_EQ(c->key, server->SessionKey("tok"));
  EXPECT_EQ(VerifyUser(*c), 0x9000);

  // Byte by byte: 16 nonce bytes out, the peer's nonce and proof (48 bytes,
  // HMAC under the secret, nothing else) back; then the host's proof and
  // the first report in one write: the peer takes exactly 32 bytes as the
  // proof, and sends the hello and the answer.
  const auto tcp = *ReadTcpFile(TcpFile());
  int fd = RawTcp(tcp.port);
  ASSERT_GE(fd, 0);
  const Nonce16 nh = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                      0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
  const Challenge ch = Challenged(fd, nh);
  ASSERT_TRUE(ch.whole);
  EXPECT_TRUE(ch.nothing_more);
  EXPECT_EQ(ch.peer_proof, ExpectedPeerProof(tcp.secret, nh, ch.np));
  EXPECT_NE(ch.np, Nonce16{});
  Report clear{};
  clear[2] = 6, clear[6] = 6, clear[8] = 0x47, clear[9] = 0x47, clear[10] = 0x4B;
  const Proof32 proof = ExpectedHostProof(tcp.secret, nh, ch.np);
  Bytes first(proof.begin(), proof.end());
  first.insert(first.end(), clear.begin(), clear.end());
  ASSERT_EQ(::send(fd, first.data(), first.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(first.size()));
  std::uint8_t got[16 + 65 * 2];
  ASSERT_EQ(ReadFor(fd, got, sizeof got, 5000), sizeof got);  // hello, then 66 bytes in two reports
  EXPECT_TRUE(std::equal(kTokenHello.begin(), kTokenHello.end(), got));
  EXPECT_EQ(got[16 + 1] << 8 | got[16 + 2], 66);
  ::close(fd);

  // Each connection draws its own nonce.
  fd = RawTcp(tcp.port);
  ASSERT_GE(fd, 0);
  const Challenge again = Challenged(fd, nh);
  ASSERT_TRUE(again.whole);
  EXPECT_NE(again.np, ch.np);
  EXPECT_NE(again.peer_proof, ch.peer_proof);
  ::close(fd);

  struct Case {
    kr460sim::PoseSpec pose;
    bool closed_after;
  };
  const Case poses[] = {
      {{"keyboard", 0x046D, 0xC31C, 65, 0}, false},
      {{"busy", 0x096E, 0x0304, 65, 1}, true},
      {{"denied", 0x096E, 0x0304, 65, 2}, true},
  };
  for (const auto& p : poses) {
    SCOPED_TRACE(p.pose.name);
    server->Pose(p.pose);
    HelloResult h = ProbeHello(*ReadTcpFile(TcpFile(p.pose.name)));
    ASSERT_TRUE(h.connected);
    EXPECT_EQ(std::string(h.hello.begin(), h.hello.begin() + 5), std::string("KRSM\1"));
    EXPECT_EQ(h.hello[5], p.pose.open_status);
    EXPECT_EQ(h.hello[6] | h.hello[7] << 8, p.pose.vendor_id);
    EXPECT_EQ(h.hello[8] | h.hello[9] << 8, p.pose.product_id);
    EXPECT_EQ(h.closed_after, p.closed_after);
  }
}

// A host whose proof is wrong gets nothing more: no hello, no byte, the
// connection ends; and the peer's challenge never holds the secret.
TEST_F(SimTcpTest, AWrongHostProofEndsTheConnectionWithoutAWord) {
  const auto tcp = *ReadTcpFile(TcpFile());
  auto secret_flipped = tcp.secret;
  secret_flipped[15] ^= 0x01;
  using MakeProof = std::function<Bytes(const Challenge&)>;
  auto bytes = [](const Proof32& p) { return Bytes(p.begin(), p.end()); };
  const std::pair<const char*, MakeProof> wrong[] = {
      {"last bit flipped",
       [&](const Challenge& c) {
         Proof32 p = ExpectedHostProof(tcp.secret, c.nh, c.np);
         p[31] ^= 0x01;
         return bytes(p);
       }},
      {"another secret",
       [&](const Challenge& c) { return bytes(ExpectedHostProof(secret_flipped, c.nh, c.np)); }},
      {"the peer's own proof reflected", [&](const Challenge& c) { return bytes(c.peer_proof); }},
      {"the nonces swapped",
       [&](const Challenge& c) { return bytes(ExpectedHostProof(tcp.secret, c.np, c.nh)); }},
      {"zeros", [](const Challenge&) { return Bytes(32, 0); }},
      {"the secret itself, the old way", [&](const Challenge&) {
         Bytes b(tcp.secret.begin(), tcp.secret.end());
         b.insert(b.end(), tcp.secret.begin(), tcp.secret.end());
         return b;
       }}};
  for (const auto& [what, make] : wrong) {
    SCOPED_TRACE(what);
    int fd = RawTcp(tcp.port);
    ASSERT_GE(fd, 0);
    Nonce16 nh{};
    nh[0] = 0x42;
    const Challenge ch = Challenged(fd, nh);
    ASSERT_TRUE(ch.whole);
    const std::string seen(ch.np.begin(), ch.np.end());
    const std::string seen_proof(ch.peer_proof.begin(), ch.peer_proof.end());
    const std::string secret(tcp.secret.begin(), tcp.secret.end());
    EXPECT_EQ((seen + seen_proof).find(secret), std::string::npos);
    const Bytes proof = make(ch);
    ASSERT_EQ(::send(fd, proof.data(), proof.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(proof.size()));
    std::size_t extra = 0;
    EXPECT_TRUE(EndsWithoutAWord(fd, &extra));
    EXPECT_EQ(extra, 0u);
    ::close(fd);
  }

  // The host side refuses a peer that cannot prove the secret: a client
  // that holds another secret sees the peer's proof fail and hangs up.
  Client c(tcp.port, secret_flipped);
  EXPECT_FALSE(c.connected());

  // Part of the nonce, or part of the proof, then the end of the stream.
  for (std::size_t part : {std::size_t{15}, std::size_t{16 + 31}}) {
    SCOPED_TRACE(part);
    int fd = RawTcp(tcp.port);
    ASSERT_GE(fd, 0);
    const Nonce16 nh{};
    if (part > 16) {
      ASSERT_TRUE(Challenged(fd, nh).whole);
      const Bytes some(part - 16, 0);
      ASSERT_EQ(::send(fd, some.data(), some.size(), MSG_NOSIGNAL),
                static_cast<ssize_t>(some.size()));
    } else {
      ASSERT_EQ(::send(fd, nh.data(), part, MSG_NOSIGNAL), static_cast<ssize_t>(part));
    }
    ::shutdown(fd, SHUT_WR);
    std::size_t extra = 0;
    EXPECT_TRUE(EndsWithoutAWord(fd, &extra));
    EXPECT_EQ(extra, 0u);
    ::close(fd);
  }

  // The secret of an earlier plug-in opens nothing.
  server->Unplug("tok");
  server->Plug("tok");
  const auto now = *ReadTcpFile(TcpFile());
  Client old(now.port, tcp.secret);
  EXPECT_FALSE(old.connected());
  int fd = RawTcp(now.port);
  ASSERT_GE(fd, 0);
  const Challenge ch = Challenged(fd, Nonce16{});
  ASSERT_TRUE(ch.whole);
  const Proof32 stale = ExpectedHostProof(tcp.secret, ch.nh, ch.np);
  ASSERT_EQ(::send(fd, stale.data(), stale.size(), MSG_NOSIGNAL), 32);
  std::size_t extra = 0;
  EXPECT_TRUE(EndsWithoutAWord(fd, &extra));
  EXPECT_EQ(extra, 0u);
  ::close(fd);

  auto good = ConnectTcp();
  ASSERT_NE(good, nullptr);
  EXPECT_EQ(good->Cmd(0xCA, 0, 0, {}).sw, 0x9000);
}

TEST_F(SimTcpTest, ReportsAreCutFromTheStreamAndOneCutShortEndsTheConnection) {
  auto c = ConnectTcp();
  auto other = ConnectTcp();
  ASSERT_NE(c, nullptr);
  ASSERT_NE(other, nullptr);
  Drain(*c);
  const Report wire = InfoRequest(c->key);

  // One report in three writes, each its own segment: answered once complete.
  ASSERT_TRUE(c->SendBytes(Bytes(wire.begin(), wire.begin() + 1)));
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(c->SendBytes(Bytes(wire.begin() + 1, wire.begin() + 31)));
  EXPECT_FALSE(c->Receive(100).has_value());
  ASSERT_TRUE(c->SendBytes(Bytes(wire.begin() + 31, wire.end())));
  ExpectInfoAnswer(*c, c->Receive(5000));

  // Two reports in one write: two answers.
  Bytes two(2 * wire.size());
  std::copy(wire.begin(), wire.end(), two.begin());
  std::copy(wire.begin(), wire.end(), two.begin() + 65);
  ASSERT_TRUE(c->SendBytes(two));
  ExpectInfoAnswer(*c, c->Receive(5000));
  ExpectInfoAnswer(*c, c->Receive(5000));

  // A stream that ends inside a report: no answer, the connection closes,
  // the token goes on serving the others.
  ASSERT_TRUE(c->SendBytes(Bytes(wire.begin(), wire.begin() + 30)));
  ::shutdown(c->fd(), SHUT_WR);
  EXPECT_FALSE(c->Receive(5000).has_value());
  EXPECT_TRUE(c->PeerClosed(1000));
  EXPECT_EQ(other->Cmd(0xCA, 0, 0, {}).sw, 0x9000);
}

TEST_F(SimTcpTest, EveryOpenConnectionOfEitherTransportGetsEveryAnswer) {
  auto a = ConnectTcp();
  auto b = ConnectTcp();
  auto u = Connect();  // the Unix-domain socket of the same token
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  for (Client* c : {a.get(), b.get(), u.get()}) Drain(*c);

  Answer x = a->Cmd(0xCA, 0, 0, {});
  ASSERT_EQ(x.sw, 0x9000);
  // The asker's answer went out last: the Unix-domain copy is queued by now.
  auto on_u = u->Receive(0);
  ExpectInfoAnswer(*u, on_u);
  ASSERT_TRUE(on_u.has_value());
  EXPECT_TRUE(std::equal(x.data.begin(), x.data.end(), u->DecipherReport(*on_u).begin() + 7));
  auto on_b = b->Receive(5000);
  ExpectInfoAnswer(*b, on_b);
  ASSERT_TRUE(on_b.has_value());
  EXPECT_EQ(*on_b, *on_u);
  EXPECT_FALSE(b->Receive(100).has_value());
  EXPECT_FALSE(u->Receive(100).has_value());

  // A stale copy does not disturb the holder's own exchange (it flushes first).
  const Report again = InfoRequest(a->key);
  ASSERT_TRUE(a->SendBytes(Bytes(again.begin(), again.end())));
  ExpectInfoAnswer(*a, a->Receive(5000));
  ExpectInfoAnswer(*b, b->Receive(5000));  // arrived while b was idle
  EXPECT_EQ(b->Cmd(0xCC, 0, 0, {}).sw, 0x9000);
  EXPECT_EQ(u->Cmd(0xCC, 0, 0, {}).sw, 0x9000);
}

}  // namespace
}  // namespace simtest

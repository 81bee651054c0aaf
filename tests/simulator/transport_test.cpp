// The simulated HID transport seen from the host: hello, session key,
// broadcast, malformed requests and the injected faults.
#include <openssl/bn.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>

#include "tests/simulator/sim_fixture.h"

namespace simtest {
namespace {

using kr460sim::Fault;
using kr460sim::FaultKind;

// The client recovers the session key from the token's answer and the server hands out its own
// copy, so equality proves the whole key exchange. The key belongs to one plug-in of the token,
// not to one connection.
TEST_F(SimTest, SessionKeyIsRecoveredWithTheFamilyKeyAndSharedPerPlugIn) {
  auto key = server->SessionKey("tok");
  EXPECT_EQ(client->key, key);
  EXPECT_NE(key, (std::array<std::uint8_t, 8>{}));
  // memcmp orders bytes as a big-endian number. A strict "less" within the first 8 bytes decides
  // the comparison for any longer block that begins with the key, whatever bytes follow it.
  EXPECT_LT(std::memcmp(key.data(), Family().modulus.data(), 8), 0);

  // A second handle and a second 0x47 see the same key; every exchange under
  // it works on both.
  auto other = Connect();
  EXPECT_EQ(other->key, key);
  EXPECT_EQ(other->OpenSession(), key);
  EXPECT_EQ(other->Cmd(0xCA, 0, 0, {}).sw, 0x9000);

  // Replugging must replace the key. The new handle has to agree with the server's current key,
  // not merely differ from the old one.
  server->Unplug("tok");
  server->Plug("tok");
  auto replugged = Connect();
  EXPECT_NE(replugged->key, key);
  EXPECT_EQ(replugged->key, server->SessionKey("tok"));
}

TEST_F(SimTest, HelloOfTokenAndOfPosedInterfaces) {
  // After "KRSM" and the byte 1 comes the open status in byte 5, then 16-bit fields with the low
  // byte first: 0x6E, 0x09 is vendor 0x096E, 0x04, 0x03 is product 0x0304, and 65, 0 is the
  // feature report length.
  const std::array<std::uint8_t, 16> token_hello = {'K',  'R',  'S', 'M', 1,  0, 0x6E, 0x09,
                                                    0x04, 0x03, 65,  0,   65, 0, 65,   0};
  EXPECT_EQ(client->hello(), token_hello);

  struct Case {
    kr460sim::PoseSpec pose;
    bool closed_after;
  };
  // The last number of a pose is its open status. A nonzero status is still announced in a full
  // hello, and the connection closes after it. A feature report length of 64 is only reported and
  // does not close anything.
  const Case cases[] = {
      {{"keyboard", 0x046D, 0xC31C, 65, 0}, false},
      {{"short-feature", 0x096E, 0x0304, 64, 0}, false},
      {{"busy", 0x096E, 0x0304, 65, 1}, true},
      {{"denied", 0x096E, 0x0304, 65, 2}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pose.name);
    server->Pose(c.pose);
    HelloResult h = ProbeHello(Socket(c.pose.name));
    ASSERT_TRUE(h.connected);
    EXPECT_EQ(std::string(h.hello.begin(), h.hello.begin() + 4), "KRSM");
    EXPECT_EQ(h.hello[5], c.pose.open_status);
    EXPECT_EQ(h.hello[6] | h.hello[7] << 8, c.pose.vendor_id);
    EXPECT_EQ(h.hello[8] | h.hello[9] << 8, c.pose.product_id);
    EXPECT_EQ(h.hello[10] | h.hello[11] << 8, c.pose.feature_report_length);
    EXPECT_EQ(h.closed_after, c.closed_after);
  }
  server->RemovePose("busy");
  EXPECT_FALSE(std::filesystem::exists(Socket("busy")));
}

TEST_F(SimTest, InputReportsReachEveryOpenConnection) {
  auto second = Connect();
  // 38 bytes of device information and the status word: one report.
  Answer a = client->Cmd(0xCA, 0, 0, {});
  ASSERT_EQ(a.sw, 0x9000);
  auto copy = second->Receive(5000);
  ASSERT_TRUE(copy.has_value());
  // The second handle can decipher an answer it never asked for because both handles hold the same
  // session key.
  Report p = second->DecipherReport(*copy);
  // 38 data bytes plus the 2 of the status word give the chunk length 40. The payload starts at
  // byte 7, after the report header.
  EXPECT_EQ(p[6], 40);
  EXPECT_TRUE(std::equal(a.data.begin(), a.data.end(), p.begin() + 7));
  // The queue of the second handle holds nothing else.
  EXPECT_FALSE(second->Receive(100).has_value());
}

TEST_F(SimTest, MalformedRequestsAreAnsweredAndTheTokenGoesOn) {
  // Builds one request chunk: total in bytes 1-2 and offset in bytes 3-4, both high byte first,
  // chunk length in byte 6, message from byte 7. A total of 1031 is 0x0407, so r[1] = 4 and r[2] =
  // 7. The 0xCA lands in byte 8, the message's instruction byte.
  auto report = [](std::size_t total, std::size_t offset, std::size_t len) {
    Report r{};
    r[1] = static_cast<std::uint8_t>(total >> 8), r[2] = static_cast<std::uint8_t>(total);
    r[3] = static_cast<std::uint8_t>(offset >> 8), r[4] = static_cast<std::uint8_t>(offset);
    r[6] = static_cast<std::uint8_t>(len);
    r[8] = 0xCA;
    return r;
  };
  struct Case {
    const char* what;
    std::vector<Report> reports;
    std::uint16_t sw;
  };
  // Each row breaks one framing rule. A chunk carries 1 to 58 bytes and must start where the
  // previous one ended: after 58 bytes at offset 0, offset 60 leaves a gap, while offset 58 with
  // total 121 instead of 120 changes the request. Offset 1024 with 6 bytes stays within 1030, but
  // no chunk came before it.
  const Case framing[] = {
      {"total above 1030", {report(1031, 0, 58)}, 0x6D83},
      {"total below 6", {report(5, 0, 5)}, 0x6D83},
      {"chunk length 0", {report(6, 0, 0)}, 0x6D83},
      {"chunk length 59", {report(100, 0, 59)}, 0x6D83},
      {"chunk length 255", {report(300, 0, 255)}, 0x6D83},
      {"chunk past the total", {report(10, 0, 11)}, 0x6D83},
      {"first chunk not at offset 0", {report(100, 58, 42)}, 0x6D83},
      {"offset 1024", {report(1030, 1024, 6)}, 0x6D83},
      {"gap between chunks", {report(120, 0, 58), report(120, 60, 58)}, 0x6D83},
      {"total changes inside a request", {report(120, 0, 58), report(121, 58, 58)}, 0x6D83},
  };
  for (const auto& c : framing) {
    SCOPED_TRACE(c.what);
    for (const auto& r : c.reports) client->SendPlain(r);
    auto w = client->Receive(5000);
    ASSERT_TRUE(w.has_value());
    Report p = client->DecipherReport(*w);
    // A refusal carries no data: the total is 2 and the status word follows at bytes 7 and 8, high
    // byte first.
    EXPECT_EQ(p[1] << 8 | p[2], 2);
    EXPECT_EQ(p[7] << 8 | p[8], c.sw);
    // A good command after each case shows that no half-assembled request is left over to spoil
    // the next one.
    EXPECT_EQ(client->Cmd(0xCA, 0, 0, {}).sw, 0x9000);
  }

  struct CmdCase {
    const char* what;
    Bytes message;
    std::uint16_t sw;
  };
  // A message is class, instruction, two parameters and a two-byte length, then data. The rows
  // written out byte by byte need a header that disagrees with the data, such as length 9 before 8
  // PIN bytes. The 0xCB length is refused low byte first: read high byte first, 02 00 is 512, not
  // the 2 bytes present.
  const CmdCase commands[] = {
      {"unknown instruction", Msg(0x99, 0, 0, {}), 0x6D84},
      {"class byte not 0", {0x80, 0xCA, 0, 0, 0, 0}, 0x6E00},
      {"user PIN of 7 bytes", Msg(0x20, 0, 0, FromText("1234567")), 0x6A87},
      {"PIN type 2", Msg(0x20, 2, 0, kUserPin), 0x6A86},
      {"length field differs from the data",
       {0x00, 0x20, 0x00, 0x00, 0x09, 0x00, '1', '2', '3', '4', '5', '6', '7', '8'},
       0x6A87},
      {"update with a short prefix", Msg(0xD6, 0xAA, 0x20, {0x00, 0x00}), 0x6A87},
      {"update count beyond the data", Msg(0xD6, 0xAA, 0x20, {0x00, 0x00, 0x09, 0x00, 1, 2}),
       0x6A87},
      {"create file with 4 bytes", Msg(0xE1, 0, 0, {1, 2, 3, 4}), 0x6A87},
      {"select with data", Msg(0xA4, 0x00, 0x3F, {1}), 0x6A87},
      {"customer seed of 0 bytes", {0x00, 0xCB, 0, 0, 0, 0}, 0x6A87},
      {"customer seed length little-endian", {0x00, 0xCB, 0, 0, 0x02, 0x00, 'a', 'b'}, 0x6A87},
      {"key generation with 9 bytes", Msg(0x46, 0, 0, {3, 0x10, 4, 0x10, 2, 4, 0, 1, 0}), 0x6A87},
      {"session key request with data", {0x00, 0x47, 0x47, 0x4B, 0x01, 0x00, 0x00}, 0x6A87},
      {"mode variant 4", Msg(0x50, 4, 0, {}), 0x6A86},
      {"short data of 17 bytes", Msg(0x25, 0, 0, Bytes(17, 1)), 0x6A87},
      {"command 30 with 7 bytes", {0x00, 0x30, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7}, 0x6A87},
  };
  for (const auto& c : commands) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(client->Exchange(c.message).sw, c.sw);
  }
  EXPECT_EQ(client->Cmd(0xCA, 0, 0, {}).sw, 0x9000);
}

TEST_F(SimTest, AMessageOfAnotherLengthClosesThatConnectionOnly) {
  auto other = Connect();
  // 64 bytes is one short of the report length 65 in the hello. A wrong message size ends the
  // connection, unlike a bad header inside a report, which gets a status word.
  ASSERT_TRUE(client->SendBytes(Bytes(64, 0)));
  EXPECT_TRUE(client->PeerClosed(5000));
  EXPECT_EQ(other->Cmd(0xCA, 0, 0, {}).sw, 0x9000);
}

TEST_F(SimTest, InjectedFaultsShapeTheNextAnswer) {
  // Dropped: the command runs, nothing comes back.
  server->InjectFault("tok", {FaultKind::kDropResponse});
  // Sent as a bare report, because no answer will come for a command call to collect. Total and
  // chunk length are both 6: a header without data.
  client->SendPlain([] {
    Report r{};
    r[2] = 6, r[6] = 6, r[8] = 0xCA;
    return r;
  }());
  EXPECT_FALSE(client->Receive(300).has_value());
  // A normal answer here shows that the fault was used up by one answer.
  EXPECT_EQ(client->Cmd(0xCA, 0, 0, {}).sw, 0x9000);

  // Delayed.
  server->InjectFault("tok", {FaultKind::kDelayResponse, 300});
  // The clock starts before the request goes out, and only a lower bound is checked, so a slow
  // machine cannot fail the test.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(client->Cmd(0xCA, 0, 0, {}).sw, 0x9000);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));

  // Broken report headers, seen in the deciphered first report.
  struct Case {
    FaultKind kind;
    std::size_t byte;
    std::uint8_t value;
  };
  // Byte 3 is the high byte of the offset, so 1024 = 0x0400 shows there as 0x04. Byte 6 is the
  // chunk length, and 59 is one above the limit.
  const Case headers[] = {
      {FaultKind::kChunkOffset1024, 3, 0x04},
      {FaultKind::kChunkLengthOver58, 6, 59},
  };
  for (const auto& c : headers) {
    server->InjectFault("tok", {c.kind});
    Report r{};
    r[2] = 6, r[6] = 6, r[8] = 0xCA;
    client->SendPlain(r);
    auto w = client->Receive(5000);
    ASSERT_TRUE(w.has_value());
    EXPECT_EQ(client->DecipherReport(*w)[c.byte], c.value);
  }

  // The last chunk holds one byte: 0x90 in one report, 0x00 in the next.
  server->InjectFault("tok", {FaultKind::kShortLastChunk});
  // Selects with parameters 0x00 and 0x3F. The answer is a bare 0x9000, the shortest there is to
  // split: the second report must carry offset 1 and length 1.
  Report sel{};
  sel[2] = 6, sel[6] = 6, sel[8] = 0xA4, sel[10] = 0x3F;
  client->SendPlain(sel);
  Report a = client->DecipherReport(*client->Receive(5000));
  Report b = client->DecipherReport(*client->Receive(5000));
  EXPECT_EQ(a[6], 1);
  EXPECT_EQ(a[7], 0x90);
  EXPECT_EQ(b[3] << 8 | b[4], 1);
  EXPECT_EQ(b[6], 1);

  // The session-key block is not below the modulus.
  server->InjectFault("tok", {FaultKind::kSessionBlockNotBelowModulus});
  // Exchange returns the raw 64-byte block, so it can be compared with the modulus as a big-endian
  // number. The OpenSession below then has to recover the real key again.
  Answer k = client->Exchange({0x00, 0x47, 0x47, 0x4B, 0x00, 0x00});
  ASSERT_EQ(k.data.size(), 64u);
  EXPECT_GE(std::memcmp(k.data.data(), Family().modulus.data(), 64), 0);
  EXPECT_EQ(client->OpenSession(), server->SessionKey("tok"));
}

TEST_F(SimTest, UnplugInTheMiddleOfAnAnswer) {
  ASSERT_EQ(VerifyDev(*client), 0x9000);
  // A 512-bit key generation answers 258 bytes in 5 reports; the token goes after 2.
  server->InjectFault("tok", {FaultKind::kUnplugMidExchange, 2});
  auto m = Msg(0x46, 0, 0, {0x03, 0x10, 0x04, 0x10, 0x01, 0x04, 0x00, 0x01, 0x00, 0x01});
  // The message is 6 header bytes plus 10 data bytes, so this loop runs once and a single report
  // carries all 16.
  for (std::size_t off = 0; off < m.size(); off += 58) {
    Report r{};
    r[2] = static_cast<std::uint8_t>(m.size()), r[6] = static_cast<std::uint8_t>(m.size());
    std::copy(m.begin(), m.end(), r.begin() + 7);
    client->SendPlain(r);
  }
  // Exactly the two reports allowed by the fault arrive, then the connection ends. The socket file
  // must be gone as well, and plugging in again must bring back a working token.
  EXPECT_TRUE(client->Receive(10000).has_value());
  EXPECT_TRUE(client->Receive(10000).has_value());
  EXPECT_TRUE(client->PeerClosed(10000));
  EXPECT_FALSE(std::filesystem::exists(Socket()));
  EXPECT_FALSE(server->IsPlugged("tok"));
  server->Plug("tok");
  auto again = Connect();
  EXPECT_EQ(again->Cmd(0xCA, 0, 0, {}).sw, 0x9000);
}

TEST_F(SimTest, RequestLogHoldsTheDecipheredMessages) {
  // Clearing first makes the count of 2 cover this test's commands alone.
  server->ClearRequests("tok");
  ASSERT_EQ(VerifyUser(*client), 0x9000);
  ASSERT_EQ(client->Cmd(0xCC, 0, 0, {}).sw, 0x9000);
  auto log = server->Requests("tok");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].ins, 0x20);
  // The logged message is the whole plain request, header included, which is why it is compared
  // with the output of Msg and not with the PIN alone.
  EXPECT_EQ(log[0].message, Msg(0x20, 0, 0, kUserPin));
  EXPECT_EQ(log[1].message, Msg(0xCC, 0, 0, {}));
}

}  // namespace
}  // namespace simtest

// PINs, the file system and its access conditions, device information and
// settings, driven through the socket transport.
#include "tests/simulator/sim_fixture.h"

namespace simtest {
namespace {

// Builds the data of a PIN change: length, old PIN, length, new PIN, try limit. The length bytes
// are fixed, so both PINs must have 8 bytes.
Bytes ChangeUser(const Bytes& old_pin, const Bytes& new_pin, std::uint8_t tries) {
  Bytes d = {8};
  d.insert(d.end(), old_pin.begin(), old_pin.end());
  d.push_back(8);
  d.insert(d.end(), new_pin.begin(), new_pin.end());
  d.push_back(tries);
  return d;
}

// Low bytes come first and the size is cut to 16 bits: Id5(0x2000, 300, 1) gives 00 20 2C 01 01,
// since 300 is 0x012C.
Bytes Id5(std::uint16_t id, std::uint32_t size, std::uint8_t last) {
  return {static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8),
          static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8), last};
}

TEST_F(SimTest, WrongPinsCountDownAndLockOut) {
  // In 0x63Cn the last digit is the number of tries left: 3 - 1 gives 0x63C2.
  const Bytes wrong = FromText("87654321");
  // Try limit 3.
  EXPECT_EQ(client->Cmd(0x20, 0, 0, wrong).sw, 0x63C2);
  EXPECT_EQ(client->Cmd(0x20, 0, 0, wrong).sw, 0x63C1);
  EXPECT_EQ(VerifyUser(*client), 0x9000);  // resets the counter
  EXPECT_EQ(client->Cmd(0x20, 0, 0, wrong).sw, 0x63C2);
  EXPECT_EQ(client->Cmd(0x20, 0, 0, wrong).sw, 0x63C1);
  EXPECT_EQ(client->Cmd(0x20, 0, 0, wrong).sw, 0x63C0);
  EXPECT_EQ(VerifyUser(*client), 0x6983);  // locked, even with the right PIN
  // Changing the PIN is locked too, so a locked PIN can't be renewed by giving the right old one.
  EXPECT_EQ(client->Cmd(0x24, 3, 0, ChangeUser(kUserPin, kUserPin, 0xFF)).sw, 0x6983);
  // The developer PIN has its own counter.
  EXPECT_EQ(VerifyDev(*client), 0x9000);
}

TEST_F(SimTest, VerifiedStateEndsWithAFailedVerificationOrAnUnplug) {
  Issue(*client);
  // Input for program 0001: a two-byte offset, high byte first, and a length, here 4 bytes from 0.
  const Bytes read = {0x00, 0x00, 0x04};
  EXPECT_EQ(client->Cmd(0xCF, 0x01, 0x00, read).sw, 0x6D81);
  ASSERT_EQ(VerifyUser(*client), 0x9000);
  EXPECT_EQ(client->Cmd(0xCF, 0x01, 0x00, read).sw, 0x9000);
  // Shared by every handle of the token.
  auto other = Connect();
  // This handle has sent no PIN itself; it profits from the verification made through the first
  // one.
  EXPECT_EQ(other->Cmd(0xCF, 0x01, 0x00, read).sw, 0x9000);
  EXPECT_EQ(client->Cmd(0x20, 0, 0, FromText("00000000")).sw, 0x63C2);
  EXPECT_EQ(client->Cmd(0xCF, 0x01, 0x00, read).sw, 0x6D81);

  ASSERT_EQ(VerifyUser(*client), 0x9000);
  other.reset();
  client.reset();
  server->Unplug("tok");
  server->Plug("tok");
  client = Connect();
  EXPECT_EQ(client->Cmd(0xCF, 0x01, 0x00, read).sw, 0x6D81);
}

TEST_F(SimTest, ChangePinNeedsTheOldOneAndSetsTheTryLimit) {
  const Bytes fresh = FromText("abcdefgh");
  // A wrong old PIN uses up a try of the same counter that verification uses: 3 - 1 leaves 2.
  EXPECT_EQ(client->Cmd(0x24, 3, 0, ChangeUser(FromText("xxxxxxxx"), fresh, 5)).sw, 0x63C2);
  // The old PIN is right here, so the refusal comes from the limit 16. The PIN must stay
  // unchanged, as the next step still gives kUserPin as the old one.
  EXPECT_EQ(client->Cmd(0x24, 3, 0, ChangeUser(kUserPin, fresh, 16)).sw, 0x6A80);
  EXPECT_EQ(client->Cmd(0x24, 3, 0, ChangeUser(kUserPin, fresh, 5)).sw, 0x9000);
  // The old PIN is now a wrong one, and the count starts from the new limit: 5 - 1 leaves 4.
  EXPECT_EQ(VerifyUser(*client), 0x63C4);  // the new limit is 5
  EXPECT_EQ(client->Cmd(0x20, 0, 0, fresh).sw, 0x9000);

  // Developer PIN, try count 0xFF: the default limit of 10.
  const Bytes dev2 = FromText("ANOTHER-DEVELOPER-PIN-24");
  Bytes d = {24};
  d.insert(d.end(), kDevPin.begin(), kDevPin.end());
  d.push_back(24);
  d.insert(d.end(), dev2.begin(), dev2.end());
  d.push_back(0xFF);
  EXPECT_EQ(client->Cmd(0x24, 1, 0, d).sw, 0x9000);
  // 10 - 1 leaves 9, which shows that 0xFF was not stored as a limit of 255.
  EXPECT_EQ(VerifyDev(*client), 0x63C9);
  EXPECT_EQ(client->Cmd(0x20, 1, 0, dev2).sw, 0x9000);
}

TEST_F(SimTest, FileSystemCommands) {
  struct Step {
    const char* what;
    Bytes message;
    std::uint16_t sw;
    // Empty unless a step sets it, so the second loop also checks that those steps return no data.
    Bytes data = {};
  };
  // Creating and erasing are refused without the developer PIN, while selecting and asking for a
  // description are answered. This loop compares only the status.
  const Step before_pin[] = {
      {"create needs the developer PIN", Msg(0xE1, 0, 0, Id5(0x2000, 100, 1)), 0x6D80},
      {"directory needs it too", {0x00, 0xE0, 0, 0, 0, 0, 0x00, 0x10, 0, 0, 0}, 0x6D80},
      {"erase needs it too", Msg(0xE4, 0, 0, {}), 0x6D80},
      {"select the root", Msg(0xA4, 0x00, 0x3F, {}), 0x9000},
      {"fresh root is empty", Msg(0xCE, 0x00, 0x20, {}), 0x6A82},
  };
  for (const auto& s : before_pin) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(client->Exchange(s.message).sw, s.sw);
  }
  ASSERT_EQ(VerifyDev(*client), 0x9000);
  // The order matters, as each step works on what the earlier ones left. The file has 300 bytes:
  // two bytes at 298 (2A 01) just fit, at 299 they would end at 301. A clash is reported by what
  // already exists: 0x6A89 for a file, 0x6D82 for a directory. Directory 0x1000 has room for 1024
  // bytes, so 1025 fails. After the erase, commands get 0x6A81 until the root, 0x3F00, is created
  // again.
  const Step steps[] = {
      {"create a file", Msg(0xE1, 0, 0, Id5(0x2000, 300, 1)), 0x9000},
      {"the same again", Msg(0xE1, 0, 0, Id5(0x2000, 300, 1)), 0x6A89},
      {"its description", Msg(0xCE, 0x00, 0x20, {}), 0x9000, {0x2C, 0x01, 0x01}},
      {"write at the end", Msg(0xD6, 0x00, 0x20, {0x2A, 0x01, 0x02, 0x00, 0xAB, 0xCD}), 0x9000},
      {"write past the end", Msg(0xD6, 0x00, 0x20, {0x2B, 0x01, 0x02, 0x00, 0xAB, 0xCD}), 0x6700},
      {"offset beyond the size", Msg(0xD6, 0x00, 0x20, {0x00, 0x02, 0x01, 0x00, 0xAB}), 0x6700},
      {"write a missing file", Msg(0xD6, 0x01, 0x20, {0x00, 0x00, 0x01, 0x00, 0xAB}), 0x6A82},
      {"create a directory", {0x00, 0xE0, 0, 0, 0, 0, 0x00, 0x10, 0x00, 0x04, 0x00}, 0x9000},
      {"the same again", {0x00, 0xE0, 0, 0, 0, 0, 0x00, 0x10, 0x00, 0x04, 0x00}, 0x6D82},
      {"a file where a directory is", Msg(0xE1, 0, 0, Id5(0x1000, 10, 1)), 0x6D82},
      {"a directory where a file is", {0x00, 0xE0, 0, 0, 0, 0, 0x00, 0x20, 0, 0, 0}, 0x6A89},
      {"the root again", {0x00, 0xE0, 0, 0, 0, 0, 0x00, 0x3F, 0, 0, 0}, 0x6D82},
      {"select a file", Msg(0xA4, 0x00, 0x20, {}), 0x6981},
      {"select a missing one", Msg(0xA4, 0x99, 0x99, {}), 0x6A82},
      {"select the directory", Msg(0xA4, 0x00, 0x10, {}), 0x9000},
      {"files are per directory", Msg(0xCE, 0x00, 0x20, {}), 0x6A82},
      {"more than the directory holds", Msg(0xE1, 0, 0, Id5(0x3000, 1025, 1)), 0x6A84},
      {"what it holds", Msg(0xE1, 0, 0, Id5(0x3000, 1024, 1)), 0x9000},
      {"the parent", Msg(0xA4, 0x00, 0x00, {}), 0x9000},
      {"back in the root", Msg(0xCE, 0x00, 0x20, {}), 0x9000, {0x2C, 0x01, 0x01}},
      {"the root's parent is the root", Msg(0xA4, 0x00, 0x00, {}), 0x9000},
      {"a directory has no description", Msg(0xCE, 0x00, 0x10, {}), 0x6981},
      {"erase", Msg(0xE4, 0, 0, {}), 0x9000},
      {"no file system: select", Msg(0xA4, 0x00, 0x3F, {}), 0x6A81},
      {"no file system: create", Msg(0xE1, 0, 0, Id5(0x2000, 10, 1)), 0x6A81},
      {"no file system: info", Msg(0xCE, 0x00, 0x20, {}), 0x6A81},
      {"no file system: run", Msg(0xCF, 0x01, 0x00, {}), 0x6A81},
      {"no file system: erase", Msg(0xE4, 0, 0, {}), 0x6A81},
      {"create the root", {0x00, 0xE0, 0, 0, 0, 0, 0x00, 0x3F, 0, 0, 0}, 0x9000},
      {"it is empty", Msg(0xCE, 0x00, 0x20, {}), 0x6A82},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    Answer a = client->Exchange(s.message);
    EXPECT_EQ(a.sw, s.sw);
    EXPECT_EQ(a.data, s.data);
  }
}

TEST_F(SimTest, WritesLandAtTheirOffset) {
  Issue(*client);
  ASSERT_EQ(VerifyUser(*client), 0x9000);
  // The file id is split over two bytes, low one first, so this is 20AA. The offset 10 27 is
  // 0x2710, also low byte first, followed by the length 3.
  ASSERT_EQ(client->Cmd(0xD6, 0xAA, 0x20, {0x10, 0x27, 0x03, 0x00, 'a', 'b', 'c'}).sw,
            0x9000);                                             // at 10000
  // Here the offset has its high byte first: 27 0F is 9999. Five bytes from there take in one
  // untouched zero on either side of the text, so a write shifted by one would show.
  Answer a = client->Cmd(0xCF, 0x01, 0x00, {0x27, 0x0F, 0x05});  // 0001 reads from 9999
  ASSERT_EQ(a.sw, 0x9000);
  EXPECT_EQ(a.data, (Bytes{0, 'a', 'b', 'c', 0}));
}

TEST_F(SimTest, DeviceInformationAndCustomerCode) {
  Answer info = client->Cmd(0xCA, 0, 0, {});
  ASSERT_EQ(info.sw, 0x9000);
  ASSERT_EQ(info.data.size(), 38u);
  // The serial starts at byte 26 of the answer.
  EXPECT_TRUE(std::equal(kSerial.begin(), kSerial.end(), info.data.begin() + 26));
  EXPECT_EQ(client->Cmd(0xCD, 0, 0, {}).data.size(), 12u);
  EXPECT_EQ(client->Cmd(0xC5, 0, 0, {}).data.size(), 36u);

  // A fresh token: the first 4 bytes of SHA-256 of nothing.
  EXPECT_EQ(client->Cmd(0xCC, 0, 0, {}).data, (Bytes{0xE3, 0xB0, 0xC4, 0x42}));
  const Bytes seed = FromText("abc");
  // Bytes 4 and 5 hold the length, high byte first.
  const Bytes seed_cmd = {0x00, 0xCB, 0x00, 0x00, 0x00, 0x03, 'a', 'b', 'c'};
  EXPECT_EQ(client->Exchange(seed_cmd).sw, 0x6D80);
  ASSERT_EQ(VerifyDev(*client), 0x9000);
  EXPECT_EQ(client->Exchange(seed_cmd).sw, 0x9000);
  EXPECT_EQ(client->Cmd(0xCC, 0, 0, {}).data, (Bytes{0xBA, 0x78, 0x16, 0xBF}));  // SHA-256("abc")
  // 256 bytes is the longest seed accepted, with length 01 00.
  Bytes big = {0x00, 0xCB, 0x00, 0x00, 0x01, 0x00};
  big.insert(big.end(), 256, 'x');
  EXPECT_EQ(client->Exchange(big).sw, 0x9000);
  // The length grows to 0x0101, or 257, together with the data, so the two still agree and the
  // refusal is about the size alone.
  big[4] = 0x01, big[5] = 0x01, big.push_back('x');
  EXPECT_EQ(client->Exchange(big).sw, 0x6A87);
}

TEST_F(SimTest, SettingCommandsAreKept) {
  ASSERT_EQ(VerifyDev(*client), 0x9000);
  ASSERT_EQ(client->Cmd(0x50, 3, 0x42, {}).sw, 0x9000);
  ASSERT_EQ(client->Cmd(0x25, 0, 0, FromText("LABEL")).sw, 0x9000);
  ASSERT_EQ(client->Cmd(0xE7, 0x07, 0, {}).sw, 0x9000);
  // The length bytes stay zero although eight bytes follow, unlike in the seed command above.
  ASSERT_EQ(client->Exchange({0x00, 0x30, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}).sw, 0x9000);

  // A new server has to load the settings from the store, so values held only in memory would be
  // lost here.
  server->Stop();
  StartServer();
  client = Connect();
  Bytes info = client->Cmd(0xCA, 0, 0, {}).data;
  // Bytes 0 and 1 return the two parameters of command 0x50, and the label starts at byte 4. The
  // zero at byte 9 shows that it ends after its five letters.
  EXPECT_EQ(info[0], 3);
  EXPECT_EQ(info[1], 0x42);
  EXPECT_EQ(std::string(info.begin() + 4, info.begin() + 9), "LABEL");
  EXPECT_EQ(info[9], 0);
  Bytes cd = client->Cmd(0xCD, 0, 0, {}).data;
  EXPECT_EQ(Bytes(cd.begin() + 4, cd.end()), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  // Byte 16 returns the first parameter of command 0xE7.
  EXPECT_EQ(client->Cmd(0xC5, 0, 0, {}).data[16], 7);

  // Sent on the new connection without verifying a PIN first. It puts byte 0 back to 1 and
  // replaces the stored label by the 15-character default, bytes 4 to 18.
  ASSERT_EQ(client->Cmd(0xE3, 0, 0, {}).sw, 0x9000);
  info = client->Cmd(0xCA, 0, 0, {}).data;
  EXPECT_EQ(info[0], 1);
  EXPECT_EQ(std::string(info.begin() + 4, info.begin() + 19), "KR460 SIMULATOR");
}

}  // namespace
}  // namespace simtest

// The exact bytes every token command sends, and what each takes from the
// answer.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "tests/tokenlib/fixture.h"

namespace kr460::testing {
namespace {

class CommandsTest : public TokenTest {};

// Joins header, payload and trailer into one message, so that an expected command can be written
// as its fixed bytes around a named PIN or data block.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Bytes 4 and 5 of a message usually hold the data length, low byte first, and the data starts at
// byte 6. The expected bytes are spelled out because some commands depart from this: the seed
// command puts the high length byte first, and create directory and control 35 send data under a
// length of 0.
TEST_F(CommandsTest, SendsTheExactBytesOfEachCommand) {
  const Bytes user_old = Seq(8, 0x31), user_new = Seq(8, 0x41);
  const Bytes dev_old = Seq(24, 0x61), dev_new = Seq(24, 0x81);
  const Bytes input128 = Seq(128, 0x01);
  const Bytes seed10 = Seq(10, 0xA0);
  const Bytes five = {0xD1, 0xD2, 0xD3, 0xD4, 0xD5};
  struct Case {
    const char *what;
    std::function<uint32_t(KRContext *)> call;
    Bytes expected;
  };
  // A user PIN change carries 1 + 8 + 1 + 8 + 1 = 19 = 0x13 bytes, a developer one 1 + 24 + 1 + 24
  // + 1 = 51 = 0x33. A try count of 0 goes out as 0xFF, 5 as 0x05. An update of 5 bytes has length
  // 9: offset, count and data. Identifiers are hex text sent low byte first, so a082 becomes 0x82
  // 0xA0. Create directory sends just the low three bytes of its size: 0x12345678 becomes 0x78
  // 0x56 0x34.
  const std::vector<Case> cases = {
      {"verify user PIN", [&](KRContext *c) { return KRVerifyPin(c, user_old.data(), 8, 0); },
       Cat({{0x00, 0x20, 0x00, 0x00, 0x08, 0x00}, user_old})},
      {"verify developer PIN", [&](KRContext *c) { return KRVerifyPin(c, dev_old.data(), 24, 1); },
       Cat({{0x00, 0x20, 0x01, 0x00, 0x18, 0x00}, dev_old})},
      {"change user PIN, try count 0",
       [&](KRContext *c) { return KRChangePin(c, user_old.data(), 8, user_new.data(), 8, 0, 0); },
       Cat({{0x00, 0x24, 0x03, 0x00, 0x13, 0x00, 0x08}, user_old, {0x08}, user_new, {0xFF}})},
      {"change user PIN, try count 5",
       [&](KRContext *c) { return KRChangePin(c, user_old.data(), 8, user_new.data(), 8, 0, 5); },
       Cat({{0x00, 0x24, 0x03, 0x00, 0x13, 0x00, 0x08}, user_old, {0x08}, user_new, {0x05}})},
      {"change developer PIN",
       [&](KRContext *c) { return KRChangePin(c, dev_old.data(), 24, dev_new.data(), 24, 1, 3); },
       Cat({{0x00, 0x24, 0x01, 0x00, 0x33, 0x00, 0x18}, dev_old, {0x18}, dev_new, {0x03}})},
      {"update file", [&](KRContext *c) { return KRUpdateFile(c, 0x0001, 0x0102, five.data(), 5); },
       Cat({{0x00, 0xD6, 0x01, 0x00, 0x09, 0x00, 0x02, 0x01, 0x05, 0x00}, five})},
      {"write file a082", [&](KRContext *c) { return KRWriteFile(c, "a082", 0, five.data(), 5); },
       Cat({{0x00, 0xD6, 0x82, 0xA0, 0x09, 0x00, 0x00, 0x00, 0x05, 0x00}, five})},
      {"file info",
       [&](KRContext *c) {
         // KRGetFileInfo and the query calls further down take no capacity, so each local array
         // must have room for the full result, even when the fake sends less.
         uint8_t d[3];
         return KRGetFileInfo(c, 0xA082, d);
       },
       {0x00, 0xCE, 0x82, 0xA0, 0x00, 0x00}},
      {"run program 0003",
       [&](KRContext *c) {
         return KRRunProgram(c, "0003", input128.data(), 128, nullptr, 0, nullptr);
       },
       Cat({{0x00, 0xCF, 0x03, 0x00, 0x80, 0x00}, input128})},
      {"generate key pair",
       [&](KRContext *c) {
         // The exact sizes for 1024 bits. They are checked even though the buffers are null, so
         // smaller values would be refused. In the message the identifiers go low byte first but
         // the exponent high byte first: 65537 is 0x00 0x01 0x00 0x01.
         uint32_t pub = 140, priv = 340;
         return KRGenerateRsaKeyPair(c, 1024, 65537, "1003", "1004", nullptr, &pub, nullptr, &priv);
       },
       {0x00, 0x46, 0x00, 0x00, 0x0A, 0x00, 0x03, 0x10, 0x04, 0x10, 0x02, 0x04, 0x00, 0x01, 0x00,
        0x01}},
      {"generate 512-bit key pair, exponent 3",
       [&](KRContext *c) {
         uint32_t pub = 76, priv = 180;
         return KRGenerateRsaKeyPair(c, 512, 3, "A0B0", "c0d0", nullptr, &pub, nullptr, &priv);
       },
       {0x00, 0x46, 0x00, 0x00, 0x0A, 0x00, 0xB0, 0xA0, 0xD0, 0xC0, 0x01, 0x04, 0x00, 0x00, 0x00,
        0x03}},
      {"select root",
       [&](KRContext *c) { return KRSelectPath(c, "\\"); },
       {0x00, 0xA4, 0x00, 0x3F, 0x00, 0x00}},
      {"select parent",
       [&](KRContext *c) { return KRSelectPath(c, ".."); },
       {0x00, 0xA4, 0x00, 0x00, 0x00, 0x00}},
      {"create root",
       [&](KRContext *c) { return KRCreateDirectory(c, nullptr, 0, 0); },
       {0x00, 0xE0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00}},
      {"create directory",
       [&](KRContext *c) { return KRCreateDirectory(c, "1000", 0x12345678, 1); },
       {0x00, 0xE0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x78, 0x56, 0x34}},
      {"create file",
       [&](KRContext *c) { return KRCreateFile(c, "1006", 300, 1); },
       {0x00, 0xE1, 0x00, 0x00, 0x05, 0x00, 0x06, 0x10, 0x2C, 0x01, 0x01}},
      {"create largest file",
       [&](KRContext *c) { return KRCreateFile(c, "0004", 65535, 0); },
       {0x00, 0xE1, 0x00, 0x00, 0x05, 0x00, 0x04, 0x00, 0xFF, 0xFF, 0x00}},
      {"erase",
       [&](KRContext *c) { return KREraseFileSystem(c, ""); },
       {0x00, 0xE4, 0x00, 0x00, 0x00, 0x00}},
      {"token info",
       [&](KRContext *c) {
         uint8_t i[38];
         return KRGetTokenInfo(c, i);
       },
       {0x00, 0xCA, 0x00, 0x00, 0x00, 0x00}},
      {"query CC",
       [&](KRContext *c) {
         uint8_t v[4];
         return KRQueryCC(c, v);
       },
       {0x00, 0xCC, 0x00, 0x00, 0x00, 0x00}},
      {"query CD",
       [&](KRContext *c) {
         uint8_t v[12];
         return KRQueryCD(c, v);
       },
       {0x00, 0xCD, 0x00, 0x00, 0x00, 0x00}},
      {"query C5",
       [&](KRContext *c) {
         uint8_t v[36];
         return KRQueryC5(c, v);
       },
       {0x00, 0xC5, 0x00, 0x00, 0x00, 0x00}},
      {"customer seed", [&](KRContext *c) { return KRSetCustomerSeed(c, seed10.data(), 10); },
       Cat({{0x00, 0xCB, 0x00, 0x00, 0x00, 0x0A}, seed10})},
      {"customer seed of 256 bytes",
       [&](KRContext *c) {
         // The longest seed accepted, and the case that shows the order of the length bytes: 256
         // goes out as 0x01 0x00.
         const Bytes s = Seq(256);
         return KRSetCustomerSeed(c, s.data(), 256);
       },
       Cat({{0x00, 0xCB, 0x00, 0x00, 0x01, 0x00}, Seq(256)})},
      {"control 1",
       [&](KRContext *c) { return KRDeviceControl(c, 1, nullptr, 0, nullptr, 0, nullptr); },
       {0x00, 0x50, 0x01, 0x00, 0x00, 0x00}},
      {"control 2",
       [&](KRContext *c) { return KRDeviceControl(c, 2, nullptr, 0, nullptr, 0, nullptr); },
       {0x00, 0x50, 0x02, 0x00, 0x00, 0x00}},
      {"control 3",
       [&](KRContext *c) {
         // Four bytes are required, but only the first is sent, as the fourth header byte.
         const uint8_t in[4] = {0x7E, 1, 2, 3};
         return KRDeviceControl(c, 3, in, 4, nullptr, 0, nullptr);
       },
       {0x00, 0x50, 0x03, 0x7E, 0x00, 0x00}},
      {"control 34",
       [&](KRContext *c) {
         const uint8_t in[1] = {0x5C};
         return KRDeviceControl(c, 34, in, 1, nullptr, 0, nullptr);
       },
       {0x00, 0xE7, 0x5C, 0x00, 0x00, 0x00}},
      {"control 35",
       [&](KRContext *c) {
         // Nine bytes go in and eight are sent: the ninth is dropped, while fewer than eight are
         // refused.
         const Bytes in = Seq(9, 0x20);
         return KRDeviceControl(c, 35, in.data(), 9, nullptr, 0, nullptr);
       },
       Cat({{0x00, 0x30, 0x00, 0x00, 0x00, 0x00}, Seq(8, 0x20)})},
      {"control 36",
       [&](KRContext *c) { return KRDeviceControl(c, 36, seed10.data(), 10, nullptr, 0, nullptr); },
       Cat({{0x00, 0xCB, 0x00, 0x00, 0x00, 0x0A}, seed10})},
      {"control 49",
       [&](KRContext *c) { return KRDeviceControl(c, 49, nullptr, 0, nullptr, 0, nullptr); },
       {0x00, 0xE3, 0x00, 0x00, 0x00, 0x00}},
  };
  FakeDevice &dev = AddFakeDevice();
  KRContext ctx = Open(dev);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared per case so that commands[0] below is this case's message. Nothing is scripted, so
    // the fake's default answer has to be a success.
    dev.commands.clear();
    EXPECT_EQ(c.call(&ctx), KR_OK);
    ASSERT_EQ(dev.commands.size(), 1u);
    EXPECT_EQ(dev.commands[0].message, c.expected);
    EXPECT_EQ(dev.commands[0].send_length, c.expected.size());
    EXPECT_FALSE(dev.commands[0].clear);
  }
}

std::vector<Bytes> Messages(const FakeDevice &dev) {
  std::vector<Bytes> out;
  for (const Command &c : dev.commands) out.push_back(c.message);
  return out;
}

// A path starting with a backslash selects the root first and then each four-digit step; a
// relative path starts at its first step.
TEST_F(CommandsTest, SelectPathWalksItsSteps) {
  FakeDevice &dev = AddFakeDevice();
  KRContext ctx = Open(dev);
  const Bytes root = {0x00, 0xA4, 0x00, 0x3F, 0x00, 0x00};
  const Bytes d1000 = {0x00, 0xA4, 0x00, 0x10, 0x00, 0x00};
  const Bytes d2000 = {0x00, 0xA4, 0x00, 0x20, 0x00, 0x00};

  // The root's failure does not stop the steps after it.
  dev.script.push_back(Status(0x6A, 0x82));
  // The one scripted answer is used up by the root select; the two steps then get the default
  // success.
  EXPECT_EQ(KRSelectPath(&ctx, "\\1000\\2000"), KR_OK);
  EXPECT_EQ(Messages(dev), (std::vector<Bytes>{root, d1000, d2000}));

  dev.commands.clear();
  EXPECT_EQ(KRSelectPath(&ctx, "1000\\2000"), KR_OK);
  EXPECT_EQ(Messages(dev), (std::vector<Bytes>{d1000, d2000}));

  dev.commands.clear();
  EXPECT_EQ(KRSelectPath(&ctx, "\\1000\\"), KR_OK);
  EXPECT_EQ(Messages(dev), (std::vector<Bytes>{root, d1000}));

  // A failing step ends the walk with its code.
  dev.commands.clear();
  // Answers are taken in order, so the root needs its own Ok for the failure to fall on 1000. The
  // select of 2000 must then not be sent.
  dev.script.push_back(Ok());
  dev.script.push_back(Status(0x6A, 0x82));
  EXPECT_EQ(KRSelectPath(&ctx, "\\1000\\2000"), KR_ERR_FILE_NOT_FOUND);
  EXPECT_EQ(Messages(dev), (std::vector<Bytes>{root, d1000}));

  // A path of the wrong shape is refused after the root select.
  for (const char *bad :
       {"\\1000\\200", "\\100", "\\1000\\20000", "\\10G0", "\\1000\\2000\\3000"}) {
    // The steps are all checked before the first one goes out: in the first path 1000 is well
    // formed, yet it is not selected. The last path has good steps but is one level too deep.
    SCOPED_TRACE(bad);
    dev.commands.clear();
    EXPECT_EQ(KRSelectPath(&ctx, bad), KR_ERR_DIR_NOT_FOUND);
    EXPECT_EQ(Messages(dev), (std::vector<Bytes>{root}));
  }
  // Relative paths are checked before anything goes out.
  for (const char *bad : {"", "10", "zz00", "..\\1000"}) {
    // No root select comes first here, so a refusal leaves the device untouched. The parent step
    // is accepted alone, as the table above shows, but not as the start of a longer path.
    SCOPED_TRACE(bad);
    dev.commands.clear();
    EXPECT_EQ(KRSelectPath(&ctx, bad), KR_ERR_DIR_NOT_FOUND);
    EXPECT_TRUE(dev.commands.empty());
  }
}

// (offset, length) of every KRUpdateFile piece a write sends.
std::vector<std::pair<uint32_t, uint32_t>> Pieces(const FakeDevice &dev) {
  // Callers must drop commands other than updates first, or the check below fails. The checks are
  // EXPECT, since ASSERT needs a function that returns void.
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (const Command &c : dev.commands) {
    const Bytes &m = c.message;
    EXPECT_EQ(m[1], 0xD6);
    const uint32_t n = m[8] | (uint32_t{m[9]} << 8);
    // The outer length counts the 4 bytes of offset and count as well as the data, and the whole
    // message adds 6 header bytes: a piece of 1020 gives 1024 and 1030.
    EXPECT_EQ(m[4] | (uint32_t{m[5]} << 8), n + 4);
    EXPECT_EQ(c.send_length, n + 10);
    out.emplace_back(m[6] | (uint32_t{m[7]} << 8), n);
  }
  return out;
}

TEST_F(CommandsTest, WriteFileSendsPiecesOfAtMost1020Bytes) {
  FakeDevice &dev = AddFakeDevice();
  KRContext ctx = Open(dev);
  const Bytes data = Seq(3000, 7);
  using P = std::vector<std::pair<uint32_t, uint32_t>>;
  // 3000 bytes at offset 100 go out as 1020 at 100, 1020 at 1120 and the remaining 960 at 2140.
  // 64536 + 1000 = 65536 ends exactly at the limit, with its last byte at offset 65535.
  struct Case {
    uint32_t offset, length;
    P pieces;
  } cases[] = {
      {0, 0, {}},
      {0, 1020, {{0, 1020}}},
      {0, 1021, {{0, 1020}, {1020, 1}}},
      {100, 3000, {{100, 1020}, {1120, 1020}, {2140, 960}}},
      {64536, 1000, {{64536, 1000}}},  // up to the last 16-bit offset
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.length);
    dev.commands.clear();
    EXPECT_EQ(KRWriteFile(&ctx, "0001", c.offset, data.data(), c.length), KR_OK);
    EXPECT_EQ(Pieces(dev), c.pieces);
    // The pieces carry the data in order.
    Bytes sent;
    // The first 10 bytes of each message come before the data. Joining the rest catches a piece
    // with the right offset but the wrong source bytes.
    for (const Command &cmd : dev.commands)
      sent.insert(sent.end(), cmd.message.begin() + 10, cmd.message.end());
    EXPECT_EQ(sent, Bytes(data.begin(), data.begin() + c.length));
  }

  // A failing piece ends the write with its code.
  dev.commands.clear();
  dev.script.push_back(Ok());
  // 3000 bytes would take three pieces; the second one fails, so the third must not be sent.
  dev.script.push_back(Status(0x67, 0x00));
  EXPECT_EQ(KRWriteFile(&ctx, "0001", 0, data.data(), 3000), KR_ERR_OFFSET_BEYOND_SIZE);
  EXPECT_EQ(dev.commands.size(), 2u);
}

TEST_F(CommandsTest, LoadFileCreatesAndWritesTheDiskFile) {
  FakeDevice &dev = AddFakeDevice();
  KRContext ctx = Open(dev);
  const Bytes content = Seq(2500, 3);
  const std::string path = WriteTempFile("1006.dat", content);

  EXPECT_EQ(KRLoadFile(&ctx, "1006", 1, path.c_str()), KR_OK);
  // One create and three pieces. The size 2500 is 0x09C4, sent as 0xC4 0x09.
  ASSERT_EQ(dev.commands.size(), 4u);
  EXPECT_EQ(dev.commands[0].message,
            (Bytes{0x00, 0xE1, 0x00, 0x00, 0x05, 0x00, 0x06, 0x10, 0xC4, 0x09, 0x01}));
  dev.commands.erase(dev.commands.begin());
  EXPECT_EQ(Pieces(dev),
            (std::vector<std::pair<uint32_t, uint32_t>>{{0, 1020}, {1020, 1020}, {2040, 460}}));

  // A failing create does not stop the load; a failing write gives -6.
  dev.commands.clear();
  // This failure falls on the create; the three pieces after it get the default success, hence the
  // same four commands.
  dev.script.push_back(Status(0x6A, 0x89));
  EXPECT_EQ(KRLoadFile(&ctx, "1006", 1, path.c_str()), KR_OK);
  EXPECT_EQ(dev.commands.size(), 4u);
  // Here the create succeeds and the first piece fails. The write's own error code is replaced by
  // KR_ERR_LOAD_WRITE.
  dev.script.push_back(Ok());
  dev.script.push_back(Status(0x6D, 0x80));
  EXPECT_EQ(KRLoadFile(&ctx, "1006", 1, path.c_str()), KR_ERR_LOAD_WRITE);
  // The malformed identifier is refused in both stages; the create's refusal is ignored and the
  // write's is reported.
  EXPECT_EQ(KRLoadFile(&ctx, "zz", 1, path.c_str()), KR_ERR_LOAD_WRITE);

  // Missing, empty or unreadable disk files: -13, nothing sent.
  dev.commands.clear();
  // The disk file is checked before the create, so a load that cannot start leaves no new file on
  // the token.
  const std::string empty = WriteTempFile("empty.bin", {});
  for (const std::string &p : {empty, dir_ + "/missing.bin", dir_})
    EXPECT_EQ(KRLoadFile(&ctx, "1006", 1, p.c_str()), KR_ERR_LOAD_OPEN) << p;
  EXPECT_EQ(KRLoadFile(&ctx, "1006", 1, nullptr), KR_ERR_LOAD_OPEN);
  EXPECT_TRUE(dev.commands.empty());
}

TEST_F(CommandsTest, ProgramOutputAndCapacity) {
  FakeDevice &dev = AddFakeDevice();
  KRContext ctx = Open(dev);
  const Bytes reply = Seq(128, 0x40);
  uint8_t out[200];
  uint32_t out_len = 0;

  dev.script.push_back(Ok(reply));
  EXPECT_EQ(KRRunProgram(&ctx, "0003", reply.data(), 128, out, 128, &out_len), KR_OK);
  EXPECT_EQ(out_len, 128u);
  EXPECT_EQ(Bytes(out, out + 128), reply);

  std::memset(out, 0xEE, sizeof out);
  // 999 and the 0xEE fill are markers: a buffer that is too small must leave output and length as
  // they were. The command has still been sent by then, because the size of the answer is known
  // only afterwards.
  out_len = 999;
  dev.script.push_back(Ok(reply));
  EXPECT_EQ(KRRunProgram(&ctx, "0003", reply.data(), 128, out, 127, &out_len),
            KR_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(out_len, 999u);
  EXPECT_EQ(out[0], 0xEE);

  dev.script.push_back(Ok());
  EXPECT_EQ(KRRunProgram(&ctx, "0001", nullptr, 0, nullptr, 0, &out_len), KR_OK);
  EXPECT_EQ(out_len, 0u);

  // A refusal comes back unchanged, nothing copied.
  dev.script.push_back(Status(0x6D, 0x81, Seq(4)));
  // The answer carries 4 bytes along with the refusal. The buffer still holds the 0xEE fill, and
  // out_len the 0 of the call before.
  EXPECT_EQ(KRRunProgram(&ctx, "0003", reply.data(), 128, out, 200, &out_len),
            KR_ERR_USER_PIN_NOT_VERIFIED);
  EXPECT_EQ(out_len, 0u);
  EXPECT_EQ(out[0], 0xEE);

  // The largest input fills the command data area.
  const Bytes big = Seq(1024);
  dev.commands.clear();
  EXPECT_EQ(KRRunProgram(&ctx, "0005", big.data(), 1024, out, 200, nullptr), KR_OK);
  // 1024 bytes of input and 6 header bytes make 1030; arguments_test.cpp shows that 1025 bytes of
  // input are refused.
  EXPECT_EQ(dev.commands.at(0).send_length, 1030u);
  EXPECT_EQ(dev.commands.at(0).plain.size(), 18u);
}

TEST_F(CommandsTest, KeyGenerationBlobsAndLengths) {
  FakeDevice &dev = AddFakeDevice();
  KRContext ctx = Open(dev);
  // 140 bytes of public blob and 340 of private make 480; the answer holds them in that order with
  // nothing between.
  const Bytes blobs = Seq(480, 9);
  uint8_t pub[300], priv[700];
  uint32_t pub_len = sizeof pub, priv_len = sizeof priv;
  dev.script.push_back(Ok(blobs));
  EXPECT_EQ(KRGenerateRsaKeyPair(&ctx, 1024, 65537, "1003", "1004", pub, &pub_len, priv, &priv_len),
            KR_OK);
  EXPECT_EQ(pub_len, 140u);
  EXPECT_EQ(priv_len, 340u);
  EXPECT_EQ(Bytes(pub, pub + 140), Bytes(blobs.begin(), blobs.begin() + 140));
  EXPECT_EQ(Bytes(priv, priv + 340), Bytes(blobs.begin() + 140, blobs.end()));

  // Null buffers: the lengths are checked, and left alone on success.
  pub_len = 1000;
  // Both values exceed what 2048 bits needs (268 and 660), so the size check passes.
  priv_len = 2000;
  EXPECT_EQ(KRGenerateRsaKeyPair(&ctx, 2048, 65537, "1003", "1004", nullptr, &pub_len, nullptr,
                                 &priv_len),
            KR_OK);
  EXPECT_EQ(pub_len, 1000u);
  EXPECT_EQ(priv_len, 2000u);

  // Too small: the needed size is stored, nothing sent; public first.
  dev.commands.clear();
  // A public length that is too small ends the check, so the private one is left alone: 2048 bits
  // with 200 and 0 gives 268 and 0. Once the public one fits, the private one is corrected, as 659
  // becomes 660. The unknown bit count 1000 is sized like 2048.
  struct Case {
    uint16_t bits;
    uint32_t pub_in, priv_in, pub_out, priv_out;
  } cases[] = {
      {2048, 200, 0, 268, 0},  {2048, 268, 659, 268, 660}, {1024, 139, 340, 140, 340},
      {512, 76, 179, 76, 180}, {1000, 1, 1, 268, 1},
  };
  for (const Case &c : cases) {
    pub_len = c.pub_in;
    priv_len = c.priv_in;
    EXPECT_EQ(
        KRGenerateRsaKeyPair(&ctx, c.bits, 65537, "1003", "1004", pub, &pub_len, priv, &priv_len),
        KR_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(pub_len, c.pub_out);
    EXPECT_EQ(priv_len, c.priv_out);
  }
  // A bit count the token does not know, with room enough.
  pub_len = 268;
  // The sizes are tested before the bit count: 1000 bits gave KR_ERR_BUFFER_TOO_SMALL above and
  // gives KR_ERR_PARAMETER only once both lengths fit.
  priv_len = 660;
  EXPECT_EQ(KRGenerateRsaKeyPair(&ctx, 1000, 65537, "1003", "1004", pub, &pub_len, priv, &priv_len),
            KR_ERR_PARAMETER);
  EXPECT_TRUE(dev.commands.empty());
}

TEST_F(CommandsTest, QueriesCopyTheirBytes) {
  FakeDevice &dev = AddFakeDevice();
  KRContext ctx = Open(dev);
  uint8_t desc[3] = {};
  dev.script.push_back(Ok({0x00, 0x10, 0x01}));
  EXPECT_EQ(KRGetFileInfo(&ctx, 0x0001, desc), KR_OK);
  EXPECT_EQ(Bytes(desc, desc + 3), (Bytes{0x00, 0x10, 0x01}));

  // Bytes the token did not send read as the zeroed block's (after the status word).
  uint8_t cd[12];
  // The fill shows that the copy has a fixed size: 12 bytes are written although 3 were received.
  std::memset(cd, 0xEE, sizeof cd);
  dev.script.push_back(Ok({1, 2, 3}));
  EXPECT_EQ(KRQueryCD(&ctx, cd), KR_OK);
  EXPECT_EQ(Bytes(cd, cd + 12), (Bytes{1, 2, 3, 0x90, 0, 0, 0, 0, 0, 0, 0, 0}));

  uint8_t c5[36];
  std::memset(c5, 0xEE, sizeof c5);
  // The refusal carries a full 36 bytes, so c5 keeping its fill shows that the status is checked
  // before the copy.
  dev.script.push_back(Status(0x6D, 0x84, Seq(36)));
  EXPECT_EQ(KRQueryC5(&ctx, c5), KR_ERR_NOT_SUPPORTED);
  EXPECT_EQ(c5[0], 0xEE);
}

}  // namespace
}  // namespace kr460::testing

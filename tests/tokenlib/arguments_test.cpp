// Argument checks refuse before anything is sent; every operation needs an
// open context.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/tokenlib/fixture.h"

namespace kr460::testing {
namespace {

class ArgumentsTest : public TokenTest {};

using Call = std::function<uint32_t(KRContext *)>;

// One call with its arguments already bound and the context left open, so the same list can be run
// against a null, an unknown and a closed context. The text names the call when an expectation
// fails.
struct Op {
  const char *what;
  Call call;
};

// Every operation with arguments that would otherwise succeed.
std::vector<Op> EveryOperation() {
  // Both buffers are static because the lambdas use them after this function has returned; without
  // a capture they can only name objects of static storage.
  static const Bytes data = Seq(64);
  static uint8_t out[1024];
  return {
      {"KRVerifyPin", [](KRContext *c) { return KRVerifyPin(c, data.data(), 8, 0); }},
      {"KRChangePin",
       [](KRContext *c) { return KRChangePin(c, data.data(), 8, data.data(), 8, 0, 0); }},
      {"KRUpdateFile", [](KRContext *c) { return KRUpdateFile(c, 1, 0, data.data(), 4); }},
      {"KRWriteFile", [](KRContext *c) { return KRWriteFile(c, "0001", 0, data.data(), 4); }},
      {"KRGetFileInfo", [](KRContext *c) { return KRGetFileInfo(c, 1, out); }},
      {"KRRunProgram",
       [](KRContext *c) { return KRRunProgram(c, "0001", data.data(), 4, out, 1024, nullptr); }},
      {"KRGenerateRsaKeyPair",
       [](KRContext *c) {
         // More room than a 512-bit pair needs (76 and 180 bytes, see commands_test.cpp), so that
         // a refusal cannot come from the size check.
         uint32_t a = 268, b = 660;
         return KRGenerateRsaKeyPair(c, 512, 65537, "1003", "1004", nullptr, &a, nullptr, &b);
       }},
      {"KRSelectPath", [](KRContext *c) { return KRSelectPath(c, "\\"); }},
      {"KRCreateDirectory", [](KRContext *c) { return KRCreateDirectory(c, "1000", 100, 1); }},
      {"KRCreateFile", [](KRContext *c) { return KRCreateFile(c, "0001", 100, 0); }},
      {"KREraseFileSystem", [](KRContext *c) { return KREraseFileSystem(c, nullptr); }},
      {"KRGetTokenInfo", [](KRContext *c) { return KRGetTokenInfo(c, out); }},
      {"KRQueryCC", [](KRContext *c) { return KRQueryCC(c, out); }},
      {"KRQueryCD", [](KRContext *c) { return KRQueryCD(c, out); }},
      {"KRQueryC5", [](KRContext *c) { return KRQueryC5(c, out); }},
      {"KRSetCustomerSeed", [](KRContext *c) { return KRSetCustomerSeed(c, data.data(), 4); }},
      {"KRDeviceControl",
       [](KRContext *c) { return KRDeviceControl(c, 49, nullptr, 0, nullptr, 0, nullptr); }},
      {"KRCloseToken", [](KRContext *c) { return KRCloseToken(c); }},
  };
}

// Runs the whole list against contexts that are wrong in one way at a time. The context check must
// come before any exchange, so dev.commands has to stay empty throughout.
TEST_F(ArgumentsTest, EveryOperationNeedsAnOpenContext) {
  FakeDevice &dev = AddFakeDevice();
  KRContext open = Open(dev);
  // A copy of a context that works, so the index is the one field that differs and the one reason
  // for the refusal.
  KRContext never_opened = open;
  never_opened.index = 1;  // an entry no scan filled
  KRContext beyond = open;
  // The first value past the end of a table with KR_DEVICE_TABLE_SIZE entries; the index has to be
  // checked before it is used to reach an entry.
  beyond.index = KR_DEVICE_TABLE_SIZE;
  for (const Op &op : EveryOperation()) {
    SCOPED_TRACE(op.what);
    EXPECT_EQ(op.call(&beyond), KR_ERR_CONTEXT);
    EXPECT_EQ(op.call(&never_opened), KR_ERR_CONTEXT);
    EXPECT_EQ(op.call(nullptr), KR_ERR_CONTEXT);
  }
  EXPECT_TRUE(dev.commands.empty());
  // KROpenToken is tested apart from the list, whose calls must fail on a context that is not
  // open; here the index alone is out of range.
  EXPECT_EQ(KROpenToken(&beyond), KR_ERR_CONTEXT);

  // After close, the same calls are refused too.
  ASSERT_EQ(KRCloseToken(&open), KR_OK);
  EXPECT_EQ(open.device, 0u);
  // The list includes KRCloseToken, so this also covers closing the same context twice.
  for (const Op &op : EveryOperation()) EXPECT_EQ(op.call(&open), KR_ERR_CONTEXT) << op.what;
  EXPECT_TRUE(dev.commands.empty());
  // KRLoadFile has no context check of its own: its write fails.
  const std::string path = WriteTempFile("f.bin", Seq(10));
  // The disk file exists and has bytes in it, so the load gets past reading it. The create is
  // refused and ignored, then the write is refused and reported as KR_ERR_LOAD_WRITE in place of
  // KR_ERR_CONTEXT.
  EXPECT_EQ(KRLoadFile(&open, "0001", 0, path.c_str()), KR_ERR_LOAD_WRITE);
}

TEST_F(ArgumentsTest, RefusalsSendNothing) {
  FakeDevice &dev = AddFakeDevice();
  KRContext ctx = Open(dev);
  // Longer than the largest length passed below (1025), so each pointer and length pair describes
  // real memory even where the call is expected to refuse it.
  const Bytes data = Seq(1100);
  // One backslash and 127 digits make 128 characters. A badly shaped absolute path is refused only
  // after the root select has gone out, as commands_test.cpp shows, but here nothing is sent, so
  // the length test has to run before that select.
  const std::string long_path = "\\" + std::string(127, '1');
  const std::string long_relative(128, '1');
  uint8_t out[64];
  // Large enough for the 512-bit request below, which leaves the malformed identifier as the
  // reason for its refusal.
  uint32_t pub = 268, priv = 660;
  struct Case {
    const char *what;
    std::function<uint32_t()> call;
    uint32_t result;
  };
  // Offset plus length may reach 65536 but not pass it: 65535 + 2 = 65537 and 65000 + 1000 = 66000
  // are refused. 0xFFFFFFFF + 2 wraps to 1 in 32 bits, so a check on the plain sum would let it
  // through. In KRVerifyPin a user PIN of the wrong length gives KR_ERR_CONTEXT, a developer PIN
  // KR_ERR_PARAMETER.
  const std::vector<Case> cases = {
      {"user PIN of 7 bytes", [&] { return KRVerifyPin(&ctx, data.data(), 7, 0); }, KR_ERR_CONTEXT},
      {"user PIN of 9 bytes", [&] { return KRVerifyPin(&ctx, data.data(), 9, 0); }, KR_ERR_CONTEXT},
      {"developer PIN of 23 bytes", [&] { return KRVerifyPin(&ctx, data.data(), 23, 1); },
       KR_ERR_PARAMETER},
      {"PIN type 2", [&] { return KRVerifyPin(&ctx, data.data(), 8, 2); }, KR_ERR_PARAMETER},
      {"null PIN", [&] { return KRVerifyPin(&ctx, nullptr, 8, 0); }, KR_ERR_PARAMETER},
      {"change 8 to 6", [&] { return KRChangePin(&ctx, data.data(), 8, data.data(), 6, 0, 0); },
       KR_ERR_PARAMETER},
      {"change developer 24 to 8",
       [&] { return KRChangePin(&ctx, data.data(), 24, data.data(), 8, 1, 0); }, KR_ERR_PARAMETER},
      {"change user with 24",
       [&] { return KRChangePin(&ctx, data.data(), 24, data.data(), 24, 0, 0); }, KR_ERR_PARAMETER},
      {"change PIN type 7", [&] { return KRChangePin(&ctx, data.data(), 8, data.data(), 8, 7, 0); },
       KR_ERR_PARAMETER},
      {"update of 1021 bytes", [&] { return KRUpdateFile(&ctx, 1, 0, data.data(), 1021); },
       KR_ERR_PARAMETER},
      {"update past 65535", [&] { return KRUpdateFile(&ctx, 1, 65535, data.data(), 2); },
       KR_ERR_PARAMETER},
      {"update at 65536", [&] { return KRUpdateFile(&ctx, 1, 65536, data.data(), 0); },
       KR_ERR_PARAMETER},
      {"write past 65535", [&] { return KRWriteFile(&ctx, "0001", 65000, data.data(), 1000); },
       KR_ERR_PARAMETER},
      {"write at 2^32 - 1", [&] { return KRWriteFile(&ctx, "0001", 0xFFFFFFFF, data.data(), 2); },
       KR_ERR_PARAMETER},
      {"write identifier 00G1", [&] { return KRWriteFile(&ctx, "00G1", 0, data.data(), 4); },
       KR_ERR_PARAMETER},
      {"write identifier of 3 digits", [&] { return KRWriteFile(&ctx, "001", 0, data.data(), 4); },
       KR_ERR_PARAMETER},
      {"write identifier +001", [&] { return KRWriteFile(&ctx, " 001", 0, data.data(), 4); },
       KR_ERR_PARAMETER},
      {"write null identifier", [&] { return KRWriteFile(&ctx, nullptr, 0, data.data(), 4); },
       KR_ERR_PARAMETER},
      {"program input of 1025 bytes",
       [&] { return KRRunProgram(&ctx, "0003", data.data(), 1025, out, 64, nullptr); },
       KR_ERR_PARAMETER},
      {"program identifier xyz",
       [&] { return KRRunProgram(&ctx, "xyz", data.data(), 4, out, 64, nullptr); },
       KR_ERR_PARAMETER},
      {"key file identifier",
       [&] { return KRGenerateRsaKeyPair(&ctx, 512, 3, "1003", "10 4", out, &pub, out, &priv); },
       KR_ERR_PARAMETER},
      {"path of 128 characters", [&] { return KRSelectPath(&ctx, long_path.c_str()); },
       KR_ERR_DIR_NOT_FOUND},
      {"relative path of 128", [&] { return KRSelectPath(&ctx, long_relative.c_str()); },
       KR_ERR_DIR_NOT_FOUND},
      {"null path", [&] { return KRSelectPath(&ctx, nullptr); }, KR_ERR_PARAMETER},
      {"root with a size", [&] { return KRCreateDirectory(&ctx, nullptr, 1, 0); },
       KR_ERR_PARAMETER},
      {"root with a name", [&] { return KRCreateDirectory(&ctx, "3F00", 0, 0); }, KR_ERR_PARAMETER},
      {"directory mode 2", [&] { return KRCreateDirectory(&ctx, "1000", 0, 2); }, KR_ERR_PARAMETER},
      {"directory identifier", [&] { return KRCreateDirectory(&ctx, "10", 0, 1); },
       KR_ERR_PARAMETER},
      {"file of 65536 bytes", [&] { return KRCreateFile(&ctx, "0001", 65536, 0); },
       KR_ERR_DIR_SPACE},
      {"file of 65537 bytes", [&] { return KRCreateFile(&ctx, "0001", 65537, 0); },
       KR_ERR_DIR_SPACE},
      {"file identifier", [&] { return KRCreateFile(&ctx, "g001", 10, 0); }, KR_ERR_PARAMETER},
      {"erase with an argument", [&] { return KREraseFileSystem(&ctx, "x"); }, KR_ERR_PARAMETER},
      {"seed of 0 bytes", [&] { return KRSetCustomerSeed(&ctx, data.data(), 0); },
       KR_ERR_PARAMETER},
      {"seed of 257 bytes", [&] { return KRSetCustomerSeed(&ctx, data.data(), 257); },
       KR_ERR_PARAMETER},
  };
  for (const Case &c : cases) EXPECT_EQ(c.call(), c.result) << c.what;
  EXPECT_TRUE(dev.commands.empty());

  // Writing nothing succeeds without an exchange, wherever it would land.
  EXPECT_EQ(KRWriteFile(&ctx, "0001", 0xFFFFFFFF, nullptr, 0), KR_OK);
  // The empty write succeeds before its offset and null pointer matter. KRUpdateFile differs: with
  // 0 bytes at offset 65536 it is refused above.
  EXPECT_TRUE(dev.commands.empty());
}

}  // namespace
}  // namespace kr460::testing

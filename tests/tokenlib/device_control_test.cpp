// KRDeviceControl: what each control code sends and hands out, and when its
// capacity test runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "tests/tokenlib/fixture.h"

namespace kr460::testing {
namespace {

// Starts each test with one fake device whose info bytes count up from 0x50, so a slice taken from
// the wrong offset does not match by accident.
class DeviceControlTest : public TokenTest {
 protected:
  void SetUp() override {
    TokenTest::SetUp();
    dev_ = &AddFakeDevice();
    for (std::size_t i = 0; i < dev_->info.size(); ++i)
      dev_->info[i] = static_cast<uint8_t>(0x50 + i);
  }
  FakeDevice *dev_ = nullptr;
};

TEST_F(DeviceControlTest, HandsOutTheBytesOfEachCode) {
  KRContext ctx = Open(*dev_);
  const auto &info = dev_->info;
  const Bytes info_bytes(info.begin(), info.end());
  auto slice = [&](std::size_t from, std::size_t n) {
    return Bytes(info_bytes.begin() + static_cast<long>(from),
                 info_bytes.begin() + static_cast<long>(from + n));
  };
  struct Case {
    uint32_t code;
    Reply reply;
    Bytes expected;
  };
  const Bytes cd = Seq(12, 0xC0), c5 = Seq(36, 0x70);
  // Codes 17, 18, 19, 20, 22 and 25 are cut from the same token info answer: code 18, for example,
  // takes 8 bytes from offset 26. Code 23 takes bytes 4 to 7 of a 12-byte answer. Code 50 turns
  // the outcome of its query into one byte, 1 for success and 0 for a refusal.
  const std::vector<Case> cases = {
      {17, Ok(info_bytes), slice(0, 1)},
      {18, Ok(info_bytes), slice(26, 8)},
      {19, Ok(info_bytes), slice(34, 4)},
      {20, Ok(info_bytes), slice(4, 16)},
      {21, Ok({0xA1, 0xA2, 0xA3, 0xA4}), {0xA1, 0xA2, 0xA3, 0xA4}},
      {22, Ok(info_bytes), slice(20, 6)},
      {23, Ok(cd), Bytes(cd.begin() + 4, cd.begin() + 8)},
      {25, Ok(info_bytes), {info[3], info[2]}},  // host order of the big-endian word
      {32, Ok(c5), c5},
      {50, Ok(c5), {1}},
      {50, Status(0x6D, 0x84), {0}},  // a refused query still succeeds
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    dev_->script.push_back(c.reply);
    uint8_t out[64];
    std::memset(out, 0xEE, sizeof out);
    uint32_t out_len = 0;
    ASSERT_EQ(KRDeviceControl(&ctx, c.code, nullptr, 0, out, sizeof out, &out_len), KR_OK);
    EXPECT_EQ(out_len, c.expected.size());
    EXPECT_EQ(Bytes(out, out + c.expected.size()), c.expected);
    // The byte after the result must keep its fill, which catches a call that writes more than it
    // reports.
    EXPECT_EQ(out[c.expected.size()], 0xEE);
  }

  // The worked example of code 25: bytes 0x01 0x20 give the number 0x0120.
  Bytes example(38, 0);
  example[2] = 0x01;
  example[3] = 0x20;
  dev_->script.push_back(Ok(example));
  uint8_t word[2];
  ASSERT_EQ(KRDeviceControl(&ctx, 25, nullptr, 0, word, 2, nullptr), KR_OK);
  // The bytes are compared as they lie in memory, so the expected order is that of a little-endian
  // host.
  EXPECT_EQ(Bytes(word, word + 2), (Bytes{0x20, 0x01}));

  // Code 24: the identifier, low byte first, then the description.
  dev_->commands.clear();
  dev_->script.push_back(Ok({0x00, 0x10, 0x00}));
  uint8_t five[5];
  uint32_t five_len = 0;
  const char *id = "A082";
  // The input is four hex digits, counted without the terminator; the 5 bytes out are 2 of
  // identifier and 3 of description.
  ASSERT_EQ(KRDeviceControl(&ctx, 24, reinterpret_cast<const uint8_t *>(id), 4, five, 5, &five_len),
            KR_OK);
  EXPECT_EQ(Bytes(five, five + 5), (Bytes{0x82, 0xA0, 0x00, 0x10, 0x00}));
  EXPECT_EQ(five_len, 5u);
  EXPECT_EQ(dev_->commands.at(0).message, (Bytes{0x00, 0xCE, 0x82, 0xA0, 0x00, 0x00}));
}

TEST_F(DeviceControlTest, CapacityTestsRunBeforeOrAfterTheQuery) {
  KRContext ctx = Open(*dev_);
  // Codes 20, 22, 23, 24 and 50 test the capacity before sending, the others after one exchange.
  // Either way the buffer and the length must stay as they were.
  struct Case {
    uint32_t code;
    uint32_t capacity;  // one byte short
    std::size_t exchanges;
  } cases[] = {
      {17, 0, 1}, {18, 7, 1}, {19, 3, 1}, {20, 15, 0}, {21, 3, 1}, {22, 5, 0},
      {23, 3, 0}, {24, 4, 0}, {25, 1, 1}, {32, 35, 1}, {50, 0, 0},
  };
  // Passed with each code but needed for 24, where a malformed identifier would give the same
  // result and hide the capacity test.
  const char *id = "0001";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    dev_->commands.clear();
    uint8_t out[64];
    std::memset(out, 0xEE, sizeof out);
    uint32_t out_len = 77;
    EXPECT_EQ(KRDeviceControl(&ctx, c.code, reinterpret_cast<const uint8_t *>(id), 4, out,
                              c.capacity, &out_len),
              KR_ERR_PARAMETER);
    EXPECT_EQ(dev_->commands.size(), c.exchanges);
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(out_len, 77u);
  }
}

TEST_F(DeviceControlTest, RefusesUnknownCodesAndShortInputWithoutSending) {
  KRContext ctx = Open(*dev_);
  const Bytes big = Seq(300);
  // The entries from code 3 with 3 bytes onwards are known codes with input of the wrong length: 3
  // needs 4 bytes, 34 needs 1, 35 needs 8, and 36 takes 1 to 256.
  struct Case {
    uint32_t code;
    uint32_t input_length;
  } cases[] = {
      {0, 0},  {4, 0},          {16, 0}, {26, 0}, {31, 0}, {37, 0}, {48, 0},
      {51, 0}, {0xFFFFFFFF, 0}, {3, 3},  {34, 0}, {35, 7}, {36, 0}, {36, 257},
  };
  // Room enough for the results seen above, so a refusal here does not come from the capacity.
  uint8_t out[64];
  for (const Case &c : cases) {
    EXPECT_EQ(KRDeviceControl(&ctx, c.code, big.data(), c.input_length, out, sizeof out, nullptr),
              KR_ERR_PARAMETER)
        << c.code << " " << c.input_length;
  }
  const char *bad_id = "00x1";
  EXPECT_EQ(
      KRDeviceControl(&ctx, 24, reinterpret_cast<const uint8_t *>(bad_id), 4, out, 5, nullptr),
      KR_ERR_PARAMETER);
  EXPECT_EQ(
      KRDeviceControl(&ctx, 24, reinterpret_cast<const uint8_t *>("0001"), 3, out, 5, nullptr),
      KR_ERR_PARAMETER);
  EXPECT_TRUE(dev_->commands.empty());
}

// Code 33 sends two commands: a verification with the developer PIN from the file that
// KR460_DEV_PIN_FILE names, then the caller's input.
TEST_F(DeviceControlTest, Code33VerifiesTheConfiguredDeveloperPinFirst) {
  const Bytes pin = Seq(24, 0x61);
  const Bytes input = Seq(16, 0x01);
  const Bytes verify = [&] {
    Bytes m = {0x00, 0x20, 0x01, 0x00, 0x18, 0x00};
    m.insert(m.end(), pin.begin(), pin.end());
    return m;
  }();
  // Builds the second message: six header bytes with n as the length, then the first n input
  // bytes.
  auto short_data = [&](std::size_t n) {
    Bytes m = {0x00, 0x25, 0x00, 0x00, static_cast<uint8_t>(n), 0x00};
    m.insert(m.end(), input.begin(), input.begin() + static_cast<long>(n));
    return m;
  };

  // No PIN file, or one that others can read: nothing is sent.
  KRContext ctx = Open(*dev_);
  EXPECT_EQ(KRDeviceControl(&ctx, 33, input.data(), 4, nullptr, 0, nullptr), KR_ERR_PARAMETER);
  setenv("KR460_DEV_PIN_FILE", WriteTempFile("open.pin", pin, 0644).c_str(), 1);
  // Opened again after the variable changes, so the new PIN file applies whether it is read at
  // opening or at the call.
  ctx = Open(*dev_);
  EXPECT_EQ(KRDeviceControl(&ctx, 33, input.data(), 4, nullptr, 0, nullptr), KR_ERR_PARAMETER);
  EXPECT_TRUE(dev_->commands.empty());

  setenv("KR460_DEV_PIN_FILE", WriteTempFile("dev.pin", pin, 0600).c_str(), 1);
  ctx = Open(*dev_);
  for (std::size_t n : {1u, 16u}) {
    dev_->commands.clear();
    // Only the verification gets this answer; the data command takes the default success, and that
    // is what the call returns.
    dev_->script.push_back(Status(0x69, 0x83));  // the verification's result does not matter
    EXPECT_EQ(
        KRDeviceControl(&ctx, 33, input.data(), static_cast<uint32_t>(n), nullptr, 0, nullptr),
        KR_OK);
    ASSERT_EQ(dev_->commands.size(), 2u);
    EXPECT_EQ(dev_->commands[0].message, verify);
    EXPECT_EQ(dev_->commands[1].message, short_data(n));
  }
  // The short data command's answer is the result.
  dev_->script.push_back(Ok());
  // The first answer goes to the verification, this one to the data command, whose refusal becomes
  // the result.
  dev_->script.push_back(Status(0x6D, 0x80));
  EXPECT_EQ(KRDeviceControl(&ctx, 33, input.data(), 5, nullptr, 0, nullptr),
            KR_ERR_DEV_PIN_NOT_VERIFIED);
  // Its length is refused after the verification has gone out.
  for (uint32_t n : {0u, 17u}) {
    // The accepted lengths are 1 to 16. With 0 or 17 the call fails, but one command has already
    // been sent.
    dev_->commands.clear();
    EXPECT_EQ(KRDeviceControl(&ctx, 33, input.data(), n, nullptr, 0, nullptr), KR_ERR_PARAMETER);
    ASSERT_EQ(dev_->commands.size(), 1u);
    EXPECT_EQ(dev_->commands[0].message, verify);
  }
}

}  // namespace
}  // namespace kr460::testing

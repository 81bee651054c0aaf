// Write, Read, ReadData2 and ReadData: results, failure codes and the exact
// requests the token receives.
#include <gtest/gtest.h>

#include "tests/appcontrol/sim_fixture.h"

namespace kr460::apptest {
namespace {

class Data : public SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    AddToken();
    OpenVerified(true, true);
  }
  // The read requests (program 0001's inputs) the token received.
  std::vector<std::vector<uint8_t>> ReadRequests() const { return DataOf(kInsRunProgram); }
};

TEST_F(Data, WrittenTextReadsBackThroughAllThreeReads) {
  ASSERT_EQ(app_->Write(0, 5, "hello"), 0);
  EXPECT_EQ(app_->Read(0, 5), "hello");
  EXPECT_EQ(app_->ReadData(0, 5), "hello");
  EXPECT_EQ(app_->ReadData2(0, 5), "hello");
  // With its terminating zero the text ends there, whatever follows.
  ASSERT_EQ(app_->Write(0, 6, "hello"), 0);
  EXPECT_EQ(app_->ReadData(0, 100), "hello");
  // A zero byte inside the data cuts the result.
  ASSERT_EQ(app_->Write(0, 3, "ab"), 0);
  ASSERT_EQ(app_->Write(3, 2, "cd"), 0);
  EXPECT_EQ(app_->ReadData(0, 10), "ab");
}

TEST_F(Data, WriteRefusals) {
  struct Case {
    uint32_t offset, length;
    std::optional<std::string> text;
    int32_t status;
  };
  const Case cases[] = {
      {0, 0, "anything", 0},     // nothing to write
      {0, 0, std::nullopt, -4},  // a null string is missing even with no length
      {0, 7, "hello", -9},       // more than the text and its terminator
      {0, 0xFFFFFFFFu, "x", -9},
      {65535, 2, "ab", -6},  // reaches past 65535: would wrap on the token
      {0xFFFFFFFFu, 1, "a", -6},
  };
  for (const Case &c : cases)
    EXPECT_EQ(app_->Write(c.offset, c.length, c.text), c.status) << c.offset << "+" << c.length;
  EXPECT_TRUE(Log().empty());
  ASSERT_EQ(app_->Close(), 0);
  ASSERT_EQ(app_->Open(), 0);
  ASSERT_EQ(app_->VerifyPIN(0, kUserPin), 0);
  EXPECT_EQ(app_->Write(0, 1, "a"), -11) << "the user PIN does not allow writing";
}

TEST_F(Data, LongWriteGoesOutInPiecesOf1020) {
  const std::string text(3000, 'w');
  ASSERT_EQ(app_->Write(100, 3000, text), 0);
  const auto writes = DataOf(kInsUpdateFile);
  ASSERT_EQ(writes.size(), 3u);
  const uint32_t offsets[] = {100, 1120, 2140}, lengths[] = {1020, 1020, 960};
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_EQ(writes[i].size(), 4 + lengths[i]);
    EXPECT_EQ(writes[i][0] | writes[i][1] << 8, offsets[i]);
    EXPECT_EQ(writes[i][2] | writes[i][3] << 8, lengths[i]);
  }
}

TEST_F(Data, ReadRequestsAndOneByteRefusal) {
  ASSERT_EQ(app_->Write(0x1234, 6, "hello"), 0);
  ClearLog();
  EXPECT_EQ(app_->Read(0x1234, 5), "hello");
  EXPECT_EQ(app_->Read(0x1234, 0), "") << "an empty reply is an empty string";
  EXPECT_FALSE(app_->Read(0x1234, 1)) << "a one-byte reply is a refusal";
  EXPECT_FALSE(app_->ReadData2(0x1234, 1));
  const std::vector<std::vector<uint8_t>> expected = {
      {0x12, 0x34, 5}, {0x12, 0x34, 0}, {0x12, 0x34, 1}, {0x12, 0x34, 1}};
  EXPECT_EQ(ReadRequests(), expected);
  // Past the file's end the program fails.
  EXPECT_FALSE(app_->Read(0xFFFF, 5));
}

TEST_F(Data, ReadDataPieces) {
  struct Case {
    int32_t offset, length;
    bool ok;
    std::vector<std::vector<uint8_t>> requests;
  };
  const Case cases[] = {
      {0, 255, true, {{0x00, 0x00, 0xFF}}},
      {0, 256, false, {{0x00, 0x00, 0xFF}, {0x00, 0xFF, 0x01}}},
      {0, 600, true, {{0x00, 0x00, 0xFF}, {0x00, 0xFF, 0xFF}, {0x01, 0xFE, 0x5A}}},
      {10000, 1000, true, {{0x27, 0x10, 0xF0}}},  // shortened to the readable range
      {10239, 5, false, {{0x27, 0xFF, 0x01}}},
      {10240, 1, false, {}},
      {0, 0, false, {}},
      {0, -1, false, {}},
      {-1, 5, false, {}},
      {0x7FFFFFFF, 0x7FFFFFFF, false, {}},
  };
  for (const Case &c : cases) {
    ClearLog();
    EXPECT_EQ(app_->ReadData(c.offset, c.length).has_value(), c.ok) << c.offset << "," << c.length;
    EXPECT_EQ(ReadRequests(), c.requests) << c.offset << "," << c.length;
  }
}

TEST_F(Data, ReadsNeedTheUserPin) {
  ASSERT_EQ(app_->Close(), 0);
  ASSERT_EQ(app_->Open(), 0);
  ASSERT_EQ(app_->VerifyPIN(1, kDevPin), 0);
  ClearLog();
  EXPECT_FALSE(app_->Read(0, 5));
  EXPECT_FALSE(app_->ReadData2(0, 5));
  EXPECT_FALSE(app_->ReadData(0, 5));
  EXPECT_TRUE(Log().empty());
}

}  // namespace
}  // namespace kr460::apptest

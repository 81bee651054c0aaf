// The feature report length computed from report descriptors.
#include "platform/linux/report_descriptor.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace kr460::platform {
namespace {

// A vendor-defined interface with 64-byte input and output reports and one
// unnumbered feature report of `feature_bytes` bytes.
std::vector<uint8_t> TokenDescriptor(uint8_t feature_bytes) {
  return {
      0x06, 0xA0,          0xFF,        // Usage Page (vendor 0xFFA0)
      0x09, 0x01,                       // Usage 1
      0xA1, 0x01,                       // Collection (Application)
      0x15, 0x00,                       //   Logical Minimum 0
      0x26, 0xFF,          0x00,        //   Logical Maximum 255
      0x75, 0x08,                       //   Report Size 8
      0x95, 0x40,                       //   Report Count 64
      0x09, 0x02,          0x81, 0x02,  // Usage, Input (Data, Var, Abs)
      0x09, 0x03,          0x91, 0x02,  // Usage, Output
      0x95, feature_bytes,              // Report Count
      0x09, 0x04,          0xB1, 0x02,  // Usage, Feature
      0xC0,                             // End Collection
  };
}

// The boot keyboard of the HID specification (appendix B.1): no feature report.
const std::vector<uint8_t> kKeyboard = {
    0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00, 0x25, 0x01,
    0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08, 0x81, 0x01, 0x95, 0x05, 0x75, 0x01,
    0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x91, 0x02, 0x95, 0x01, 0x75, 0x03, 0x91, 0x01, 0x95, 0x06,
    0x75, 0x08, 0x15, 0x00, 0x25, 0x65, 0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00, 0xC0,
};

// Numbered feature reports: ID 1 holds 8 bytes; ID 2 holds 20 bytes, then
// (after a Push/Pop that must restore Report Size 8 and ID 2) 4 more, and a
// 3-bit field padded to a whole byte. Longest: ID 2 with 25 bytes.
const std::vector<uint8_t> kNumbered = {
    0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85,
    0x01, 0x75, 0x08, 0x95, 0x08, 0xB1, 0x02,        // ID 1: 8 x 8 bits
    0x85, 0x02, 0x95, 0x14, 0xB1, 0x02,              // ID 2: 20 x 8 bits
    0xA4,                                            // Push
    0x85, 0x03, 0x75, 0x10, 0x95, 0x02, 0xB1, 0x02,  //   ID 3: 2 x 16 bits
    0xB4,                                            // Pop: ID 2, size 8
    0x95, 0x04, 0xB1, 0x02,                          // ID 2: 4 x 8 bits
    0x75, 0x01, 0x95, 0x03, 0xB1, 0x02,              // ID 2: 3 bits
    0x95, 0x30, 0x81, 0x02,                          // a long input report does not count
    0xFE, 0x02, 0x10, 0xAA, 0xBB,                    // a long item, skipped
    0xC0,
};

struct Case {
  const char *name;
  std::vector<uint8_t> descriptor;
  std::optional<uint16_t> length;
};

TEST(ReportDescriptor, FeatureReportLengthLikeTheCapabilityQuery) {
  std::vector<uint8_t> truncated = TokenDescriptor(64);
  truncated.resize(10);  // cuts the Logical Maximum item
  const Case cases[] = {
      {"token, 64-byte feature report", TokenDescriptor(64), 65},
      {"token, 72-byte feature report", TokenDescriptor(72), 73},
      {"keyboard", kKeyboard, 0},
      {"numbered reports, push and pop", kNumbered, 26},
      {"empty", {}, 0},
      {"truncated item", truncated, std::nullopt},
      {"pop without push", {0xB4}, std::nullopt},
      {"report ID 0", {0x85, 0x00}, std::nullopt},
      {"long item past the end", {0xFE, 0x05, 0x00, 0x01}, std::nullopt},
      // 0xFFFF x 0xFFFF bits cannot be a report.
      {"oversized",
       {0x77, 0xFF, 0xFF, 0x00, 0x00, 0x97, 0xFF, 0xFF, 0x00, 0x00, 0xB1, 0x02},
       std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FeatureReportLength(c.descriptor.data(), c.descriptor.size()), c.length);
  }
}

// The input and output lengths the hid backend checks at open, counted the
// same way: the token's 65/65, the keyboard's 9 and 2 (ID byte included), a
// numbered descriptor's longest input.
TEST(ReportDescriptor, InputAndOutputLengthsBesideTheFeatureLength) {
  struct LengthCase {
    const char *name;
    std::vector<uint8_t> descriptor;
    uint16_t input, output, feature;
  };
  const LengthCase cases[] = {
      {"token", TokenDescriptor(64), 65, 65, 65},
      {"keyboard", kKeyboard, 9, 2, 0},
      {"numbered reports", kNumbered, 7, 0, 26},  // input: 48 one-bit fields of ID 2
  };
  for (const LengthCase &c : cases) {
    SCOPED_TRACE(c.name);
    const auto l = DescriptorReportLengths(c.descriptor.data(), c.descriptor.size());
    ASSERT_TRUE(l.has_value());
    EXPECT_EQ(l->input, c.input);
    EXPECT_EQ(l->output, c.output);
    EXPECT_EQ(l->feature, c.feature);
  }
}

}  // namespace
}  // namespace kr460::platform

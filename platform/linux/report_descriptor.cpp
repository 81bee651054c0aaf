// A walk over the items of a HID report descriptor (HID 1.11, 6.2.2) that
// keeps just the global state a report's size depends on.
#include "platform/linux/report_descriptor.h"

#include <array>
#include <vector>

namespace kr460::platform {
namespace {

// Item types (bits 3..2 of the prefix) and the tags this walk needs.
constexpr uint8_t kTypeMain = 0, kTypeGlobal = 1;
constexpr uint8_t kMainInput = 0x8, kMainOutput = 0x9, kMainFeature = 0xB;
constexpr uint8_t kGlobalReportSize = 0x7, kGlobalReportId = 0x8, kGlobalReportCount = 0x9,
                  kGlobalPush = 0xA, kGlobalPop = 0xB;
constexpr uint8_t kLongItemPrefix = 0xFE;
constexpr std::size_t kMaxPushDepth = 64;
constexpr uint64_t kMaxBits = 0xFFFFull * 8;

struct Globals {
  uint32_t report_size = 0;
  uint32_t report_count = 0;
  uint8_t report_id = 0;
};

// The length in bytes of the longest report of each kind, report-ID byte
// included; 0 where there is none.
std::optional<uint16_t> Longest(const std::array<uint64_t, 256> &bits) {
  uint64_t longest = 0;
  for (uint64_t b : bits) longest = b > longest ? b : longest;
  if (longest == 0) return uint16_t{0};
  const uint64_t bytes = (longest + 7) / 8 + 1;
  if (bytes > 0xFFFF) return std::nullopt;
  return static_cast<uint16_t>(bytes);
}

}  // namespace

std::optional<ReportLengths> DescriptorReportLengths(const uint8_t *d, std::size_t length) {
  std::array<std::array<uint64_t, 256>, 3> bits{};  // input, output, feature bits per report ID
  std::vector<Globals> stack;
  Globals g;
  std::size_t i = 0;
  while (i < length) {
    const uint8_t prefix = d[i];
    if (prefix == kLongItemPrefix) {
      // Long item: prefix, data size, tag, data. None of them matters here.
      if (i + 2 >= length) return std::nullopt;
      i += 3u + d[i + 1];
      if (i > length) return std::nullopt;
      continue;
    }
    const std::size_t size = (prefix & 3) == 3 ? 4 : (prefix & 3);
    const uint8_t type = (prefix >> 2) & 3;
    const uint8_t tag = prefix >> 4;
    if (i + 1 + size > length) return std::nullopt;
    uint32_t value = 0;  // item data, little-endian, unsigned
    for (std::size_t k = 0; k < size; ++k) value |= static_cast<uint32_t>(d[i + 1 + k]) << (8 * k);
    i += 1 + size;

    if (type == kTypeMain && (tag == kMainInput || tag == kMainOutput || tag == kMainFeature)) {
      auto &kind = bits[tag == kMainInput ? 0 : tag == kMainOutput ? 1 : 2];
      const uint64_t item_bits = static_cast<uint64_t>(g.report_size) * g.report_count;
      if (item_bits > kMaxBits || kind[g.report_id] + item_bits > kMaxBits) return std::nullopt;
      kind[g.report_id] += item_bits;
    } else if (type == kTypeGlobal) {
      switch (tag) {
        case kGlobalReportSize:
          g.report_size = value;
          break;
        case kGlobalReportCount:
          g.report_count = value;
          break;
        case kGlobalReportId:
          if (value == 0 || value > 255) return std::nullopt;  // 0 is reserved
          g.report_id = static_cast<uint8_t>(value);
          break;
        case kGlobalPush:
          if (stack.size() == kMaxPushDepth) return std::nullopt;
          stack.push_back(g);
          break;
        case kGlobalPop:
          if (stack.empty()) return std::nullopt;
          g = stack.back();
          stack.pop_back();
          break;
        default:
          break;
      }
    }
  }
  const auto input = Longest(bits[0]), output = Longest(bits[1]), feature = Longest(bits[2]);
  if (!input || !output || !feature) return std::nullopt;
  return ReportLengths{*input, *output, *feature};
}

std::optional<uint16_t> FeatureReportLength(const uint8_t *d, std::size_t length) {
  const auto lengths = DescriptorReportLengths(d, length);
  if (!lengths) return std::nullopt;
  return lengths->feature;
}

}  // namespace kr460::platform

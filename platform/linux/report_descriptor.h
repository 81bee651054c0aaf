// The feature report length of a HID interface, from its report descriptor.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>

namespace kr460::platform {

// The length in bytes of the interface's longest feature report including
// the report-ID byte, the way the Windows capability query counts it
// (FeatureReportByteLength): the feature items' bits of each report ID are
// summed, the largest sum is rounded up to whole bytes and one byte is added
// for the report ID (0 for unnumbered reports). 0 when the descriptor has no
// feature report; nullopt when it is malformed or the length exceeds 65535.
std::optional<uint16_t> FeatureReportLength(const uint8_t *descriptor, std::size_t length);

// The longest input, output and feature report, each counted that way.
struct ReportLengths {
  uint16_t input = 0, output = 0, feature = 0;
};
std::optional<ReportLengths> DescriptorReportLengths(const uint8_t *descriptor, std::size_t length);

}  // namespace kr460::platform

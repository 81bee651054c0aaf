// Whether a HID interface is a KR460 token, decided from what hid.dll says
// about it, through a table of those calls so that tests can replay recorded
// answers. The rules, in this order: the attributes can be read
// (HidD_GetAttributes); vendor ID 0x096E and product ID 0x0304; the preparsed
// data can be had (HidD_GetPreparsedData); the capabilities can be read
// (HidP_GetCaps) and give a feature report length of 65 or 73 bytes; the
// preparsed data can be released (HidD_FreePreparsedData). Preparsed data
// that was had is always released.
//
// The listing keeps such an interface whatever its input and output reports
// are; the open then refuses one of the token's IDs whose input or output
// report is not the 65 bytes every exchange moves (MovesTokenReports).
#pragma once
#include <cstdint>

namespace kr460::platform {

inline constexpr uint16_t kTokenVendorId = 0x096E;
inline constexpr uint16_t kTokenProductId = 0x0304;

struct HidCalls {
  bool (*get_attributes)(void *device, uint16_t *vendor_id, uint16_t *product_id);
  bool (*get_preparsed_data)(void *device, void **preparsed);
  // InputReportByteLength, OutputReportByteLength and
  // FeatureReportByteLength of HidP_GetCaps.
  bool (*get_report_lengths)(void *preparsed, uint16_t *input, uint16_t *output, uint16_t *feature);
  bool (*free_preparsed_data)(void *preparsed);
};

struct HidIdentity {
  uint16_t vendor_id = 0;  // 0 when the attributes cannot be read
  uint16_t product_id = 0;
  // Read only for the token's IDs; 0 unknown.
  uint16_t feature_report_length = 0;
  uint16_t input_report_length = 0;
  uint16_t output_report_length = 0;
  bool is_token = false;
};

HidIdentity IdentifyHidInterface(const HidCalls &calls, void *device);

// Whether an opened interface may be driven: one of other IDs (or whose IDs
// cannot be read) is not judged here; one of the token's IDs must move
// 65-byte input and output reports.
bool MovesTokenReports(const HidIdentity &id);

// hid.dll's own calls, on a device handle.
extern const HidCalls kHidDllCalls;

}  // namespace kr460::platform

// Whether a HID interface is a KR460 token, decided from what hid.dll says
// about it, through a table of those calls so that tests can replay recorded
// answers. The rules, in this order: the attributes can be read
// (HidD_GetAttributes); vendor ID 0x096E and product ID 0x0304; the preparsed
// data can be had (HidD_GetPreparsedData); the capabilities can be read
// (HidP_GetCaps) and give a feature report length of 65 or 73 bytes; the
// preparsed data can be released (HidD_FreePreparsedData). Preparsed data
// that was had is always released.
#pragma once
#include <cstdint>

namespace kr460::platform {

inline constexpr uint16_t kTokenVendorId = 0x096E;
inline constexpr uint16_t kTokenProductId = 0x0304;

struct HidCalls {
  bool (*get_attributes)(void *device, uint16_t *vendor_id, uint16_t *product_id);
  bool (*get_preparsed_data)(void *device, void **preparsed);
  // FeatureReportByteLength of HidP_GetCaps.
  bool (*get_feature_report_length)(void *preparsed, uint16_t *length);
  bool (*free_preparsed_data)(void *preparsed);
};

struct HidIdentity {
  uint16_t vendor_id = 0;  // 0 when the attributes cannot be read
  uint16_t product_id = 0;
  uint16_t feature_report_length = 0;  // read only for the token's IDs; 0 unknown
  bool is_token = false;
};

HidIdentity IdentifyHidInterface(const HidCalls &calls, void *device);

// hid.dll's own calls, on a device handle.
extern const HidCalls kHidDllCalls;

}  // namespace kr460::platform

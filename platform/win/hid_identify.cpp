#include "platform/win/hid_identify.h"

#include <windows.h>
// The HID headers need the Windows types first.
// mingw-w64's HID headers declare C functions without extern "C".
extern "C" {
#include <hidsdi.h>
}

namespace kr460::platform {
namespace {

bool GetAttributes(void *device, uint16_t *vendor_id, uint16_t *product_id) {
  HIDD_ATTRIBUTES attributes{};
  attributes.Size = sizeof attributes;
  if (!HidD_GetAttributes(static_cast<HANDLE>(device), &attributes)) return false;
  *vendor_id = attributes.VendorID;
  *product_id = attributes.ProductID;
  return true;
}

bool GetPreparsedData(void *device, void **preparsed) {
  PHIDP_PREPARSED_DATA data = nullptr;
  if (!HidD_GetPreparsedData(static_cast<HANDLE>(device), &data)) return false;
  *preparsed = data;
  return true;
}

bool GetReportLengths(void *preparsed, uint16_t *input, uint16_t *output, uint16_t *feature) {
  HIDP_CAPS caps{};
  if (HidP_GetCaps(static_cast<PHIDP_PREPARSED_DATA>(preparsed), &caps) != HIDP_STATUS_SUCCESS)
    return false;
  *input = caps.InputReportByteLength;
  *output = caps.OutputReportByteLength;
  *feature = caps.FeatureReportByteLength;
  return true;
}

bool FreePreparsedData(void *preparsed) {
  return HidD_FreePreparsedData(static_cast<PHIDP_PREPARSED_DATA>(preparsed)) != FALSE;
}

}  // namespace

const HidCalls kHidDllCalls = {GetAttributes, GetPreparsedData, GetReportLengths,
                               FreePreparsedData};

HidIdentity IdentifyHidInterface(const HidCalls &calls, void *device) {
  HidIdentity id;
  if (!calls.get_attributes(device, &id.vendor_id, &id.product_id)) {
    id.vendor_id = id.product_id = 0;
    return id;
  }
  if (id.vendor_id != kTokenVendorId || id.product_id != kTokenProductId) return id;
  void *preparsed = nullptr;
  if (!calls.get_preparsed_data(device, &preparsed)) return id;
  uint16_t input = 0, output = 0, feature = 0;
  const bool caps = calls.get_report_lengths(preparsed, &input, &output, &feature);
  const bool freed = calls.free_preparsed_data(preparsed);
  if (caps) {
    id.feature_report_length = feature;
    id.input_report_length = input;
    id.output_report_length = output;
  }
  id.is_token = caps && freed && (feature == 65 || feature == 73);
  return id;
}

bool MovesTokenReports(const HidIdentity &id) {
  if (id.vendor_id != kTokenVendorId || id.product_id != kTokenProductId) return true;
  return id.input_report_length == 65 && id.output_report_length == 65;
}

}  // namespace kr460::platform

// What sysfs tells about a hidraw node.
#pragma once
#include <cstdint>

#include "platform/linux/report_descriptor.h"

namespace kr460::platform {

// The feature report length (report-ID byte included) of the hidraw node at
// `dev_path` ("/dev/hidrawN"), computed from the report descriptor in
// /sys/class/hidraw/hidrawN/device/report_descriptor; 0 when unknown.
uint16_t HidrawFeatureReportLength(const char *dev_path);
// The longest input, output and feature report of the node, from the same
// descriptor; all 0 when unknown.
ReportLengths HidrawReportLengths(const char *dev_path);

}  // namespace kr460::platform

// The token interfaces the last scan saw but could not open: their IDs are
// the token's, but the probe open was refused, so they have no entry in the
// device table. For the callers that must account for every token attached
// (issuing every token at once), which hold their own copy of the library.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/device_backend.h"

namespace kr460::tokenlib {

struct SkippedInterface {
  std::string path;            // as the listing gave it
  platform::OpenResult probe;  // why it could not be opened (never kOk)
  std::string refused;         // the backend's words for a refusal, or ""
  uint32_t before;             // how many table entries come before it in the listing
};

// The last scan's, in listing order; empty before a scan and after one that
// could not load the settings. Not to be read while a scan runs.
const std::vector<SkippedInterface> &LastScanSkipped();

}  // namespace kr460::tokenlib

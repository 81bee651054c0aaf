// KREnumTokens: the scan that fills the device table.
#include <cstring>
#include <string>
#include <vector>

#include "kr460/kr460.h"
#include "platform/device_backend.h"
#include "platform/settings.h"
#include "tokenlib/device_table.h"
#include "tokenlib/scan_skipped.h"

namespace {

using kr460::platform::InterfaceInfo;
using kr460::platform::OpenResult;

constexpr uint16_t kTokenVendorId = 0x096E;
constexpr uint16_t kTokenProductId = 0x0304;

std::string &LastSettingsError() {
  static std::string text;
  return text;
}

std::vector<kr460::tokenlib::SkippedInterface> &Skipped() {
  static std::vector<kr460::tokenlib::SkippedInterface> list;
  return list;
}

uint32_t NotedFailure(OpenResult probe) {
  switch (probe) {
    case OpenResult::kSharingViolation:
      return KR_ERR_SHARING;
    case OpenResult::kAccessDenied:
      return KR_ERR_ACCESS_DENIED;
    default:
      return KR_ERR_NO_DEVICE_LIST;
  }
}

bool IsToken(const InterfaceInfo &info) {
  return info.vendor_id == kTokenVendorId && info.product_id == kTokenProductId &&
         (info.feature_report_length == 65 || info.feature_report_length == 73);
}

// The token's IDs, with a feature report length that is unknown (the
// interface could not be opened to learn it) or the token's.
bool HasTokenIds(const InterfaceInfo &info) {
  return info.vendor_id == kTokenVendorId && info.product_id == kTokenProductId &&
         (info.feature_report_length == 0 || info.feature_report_length == 65 ||
          info.feature_report_length == 73);
}

bool SeenBefore(const std::vector<const InterfaceInfo *> &seen, const std::string &path) {
  for (const InterfaceInfo *s : seen)
    if (s->path == path) return true;
  return false;
}

}  // namespace

extern "C" const char *KRGetLastSettingsError(void) { return LastSettingsError().c_str(); }

const std::vector<kr460::tokenlib::SkippedInterface> &kr460::tokenlib::LastScanSkipped() {
  return Skipped();
}

extern "C" const char *KRGetDevicePath(const KRContext *context) {
  using kr460::tokenlib::kDeviceTableSize;
  if (context == nullptr || context->index >= kDeviceTableSize) return "";
  return kr460::tokenlib::Table().entries[context->index].path;
}

namespace {

uint32_t Scan(KRContext *contexts, uint32_t *count) {
  using namespace kr460::tokenlib;
  DeviceTable &table = Table();
  Skipped().clear();

  kr460::platform::Settings settings;
  std::string error;
  if (!kr460::platform::LoadSettings(&settings, &error)) {
    LastSettingsError() = error;
    table.count = 0;
    *count = 0;
    return KR_ERR_NO_DEVICE_LIST;
  }
  LastSettingsError().clear();

  std::vector<InterfaceInfo> listed;
  for (const kr460::platform::Backend *backend : kr460::platform::ActiveBackends(settings))
    backend->list(settings, kTokenVendorId, kTokenProductId, &listed);

  // At most 128 interfaces are examined; a path listed twice counts once.
  std::vector<const InterfaceInfo *> examined;
  uint32_t found = 0;
  uint32_t noted = KR_OK;
  std::string refusals;  // why interfaces were refused unopened, for the user
  for (const InterfaceInfo &info : listed) {
    if (examined.size() == kDeviceTableSize) break;
    if (SeenBefore(examined, info.path)) continue;
    examined.push_back(&info);
    if (!info.refused.empty()) refusals += (refusals.empty() ? "" : "; ") + info.refused;
    if (info.probe != OpenResult::kOk) {
      noted = NotedFailure(info.probe);
      if (HasTokenIds(info)) Skipped().push_back({info.path, info.probe, info.refused, found});
      continue;
    }
    // A path that does not fit the entry is skipped, never cut short.
    if (!IsToken(info) || info.path.empty() || info.path.size() > KR_DEVICE_PATH_MAX) continue;
    // Rewriting an entry that is open releases its handles; contexts still
    // open on it get KR_ERR_CONTEXT from now on.
    ResetEntry(&table.entries[found], info.path.c_str());
    ++found;
  }

  PublishScanSettings(std::move(settings));
  LastSettingsError() = std::move(refusals);
  table.count = found;

  if (found == 0) {
    *count = 0;
    return noted;
  }
  if (contexts == nullptr || *count < found) {
    *count = found;
    return KR_ERR_BUFFER_TOO_SMALL;
  }
  for (uint32_t i = 0; i < found; ++i) {
    std::memset(&contexts[i], 0, sizeof contexts[i]);
    contexts[i].index = i;
  }
  *count = found;
  return KR_OK;
}

}  // namespace

extern "C" uint32_t KREnumTokens(KRContext *contexts, uint32_t *count) {
  if (count == nullptr) return KR_ERR_PARAMETER;
  try {
    return Scan(contexts, count);
  } catch (...) {  // out of memory while listing: no list
    kr460::tokenlib::Table().count = 0;
    Skipped().clear();
    *count = 0;
    return KR_ERR_NO_DEVICE_LIST;
  }
}

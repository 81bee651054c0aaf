// InitKR460: the eight issuing files from beside this module onto the one
// token present, after it has accepted the developer PIN. Files are only
// added: nothing is erased first and nothing is undone after a failed load.
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "issuer/codes.h"
#include "issuer/issuing_folder.h"
#include "issuer/notify.h"
#include "issuer/session.h"
#include "kr460/keyissuer.h"

namespace kr460::issuer {
namespace {

struct LoadRow {
  const char *file_id;  // on-token identifier
  const char *disk_name;
  uint8_t kind;         // 0 a program, 1 a data file
};

// In this order and no other.
constexpr LoadRow kLoadList[] = {
    {"0001", "0001.bin", 0}, {"0003", "0003.bin", 0}, {"0004", "0004.bin", 0},
    {"0005", "0005.bin", 0}, {"0006", "0006.bin", 0}, {"A082", "A082.bin", 0},
    {"1006", "1006.dat", 1}, {"20AA", "20AA.dat", 1},
};
constexpr uint32_t kLoads = sizeof kLoadList / sizeof kLoadList[0];

// What KRLoadFile put on the token: the file, or its first 64 KiB.
uint32_t LoadedBytes(const char *path) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return 0;
  return static_cast<uint32_t>(size < 65536u ? size : 65536u);
}


int32_t IssueSteps(KRContext *token) {
  IssuingFolder folder;
  if (!FindIssuingFolder(&folder)) return kFolderUnusable;
  for (uint32_t i = 0; i < kLoads; ++i) {
    const LoadRow &row = kLoadList[i];
    char path[kPathSize];
    if (!DataFilePath(folder, row.disk_name, path)) return kFolderUnusable;
    const uint32_t rc = KRLoadFile(token, row.file_id, row.kind, path);
    if (rc != KR_OK) return static_cast<int32_t>(rc);  // -13 or -6, as KRLoadFile gives it
    ReportProgress(row.file_id, LoadedBytes(path), i + 1, kLoads);
  }
  return kDone;
}

}  // namespace
}  // namespace kr460::issuer

extern "C" HRESULT KeyIssuer_InitKR460(KRObject *obj, const char *DevPIN, int32_t *lRetval) {
  return kr460::issuer::VerifiedTokenCall(obj, DevPIN, lRetval, kr460::issuer::IssueSteps);
}

// KRLoadFile: a disk file onto the token as a file of the same size.
#include <cstdint>
#include <memory>
#include <new>

#include "crypto/wipe.h"
#include "kr460/kr460.h"
#include "platform/disk_file.h"
#include "tokenlib/load_bytes.h"

namespace {

using kr460::tokenlib::kLoadMax;

}  // namespace

extern "C" uint32_t KRLoadFile(KRContext *context, const char *file_id, uint8_t kind,
                               const char *disk_path) {
  if (disk_path == nullptr) return KR_ERR_LOAD_OPEN;
  std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[kLoadMax]);
  if (bytes == nullptr) return KR_ERR_LOAD_OPEN;
  const int64_t read = kr460::platform::ReadDiskFile(disk_path, bytes.get(), kLoadMax);
  if (read <= 0) return KR_ERR_LOAD_OPEN;
  const uint32_t length = static_cast<uint32_t>(read);
  const uint32_t rc = kr460::tokenlib::LoadBytes(context, file_id, kind, bytes.get(), length);
  kr460::SecureWipe(bytes.get(), length);  // issuing files include the key file
  return rc;
}

namespace kr460::tokenlib {

uint32_t LoadBytes(KRContext *context, const char *file_id, uint8_t kind, const uint8_t *bytes,
                   uint32_t length) {
  // A failing create (the file exists already, say) does not end the load:
  // the bytes go into whatever file of that identifier the token holds.
  KRCreateFile(context, file_id, length, kind);
  const uint32_t written = KRWriteFile(context, file_id, 0, bytes, length);
  return written == KR_OK ? KR_OK : KR_ERR_LOAD_WRITE;
}

}  // namespace kr460::tokenlib

// KRSelectPath, KRCreateDirectory, KRCreateFile, KREraseFileSystem.
#include <cstring>

#include "kr460/kr460.h"
#include "tokenlib/byte_order.h"
#include "tokenlib/command.h"
#include "tokenlib/file_id.h"

namespace {

using namespace kr460::tokenlib;

constexpr uint16_t kRootId = 0x3F00;
constexpr std::size_t kPathMax = 127;     // paths are taken into a 128-byte buffer
constexpr uint32_t kFileSizeMax = 65535;  // the size travels as 16 bits

uint32_t SelectOne(DeviceEntry *entry, uint16_t id) {
  KRCommandBlock block;
  BeginCommand(&block, Ins::kSelect, Low(id), High(id), 0x00, 0x00, 0);
  return Transact(entry, &block);
}

}  // namespace

// "\" is the root; "\XXXX", "\XXXX\", "\XXXX\YYYY" and "\XXXX\YYYY\" start at
// the root (which is selected first, whatever comes of it); ".." is
// identifier 0; anything else is "XXXX" followed, after one separator
// character, by the rest, taken from the current directory.
extern "C" uint32_t KRSelectPath(KRContext *context, const char *path) {
  DeviceEntry *entry = OpenEntry(context);
  if (entry == nullptr) return KR_ERR_CONTEXT;
  if (path == nullptr) return KR_ERR_PARAMETER;
  const std::size_t length = strnlen(path, kPathMax + 1);
  if (length > kPathMax) return KR_ERR_DIR_NOT_FOUND;

  uint16_t id = 0;
  const char *rest = "";
  if (std::strcmp(path, "\\") == 0) {
    id = kRootId;
  } else if (path[0] == '\\') {
    KRSelectPath(context, "\\");
    const bool shaped = length == 5 || ((length == 6 || length == 10) && path[5] == '\\') ||
                        (length == 11 && path[10] == '\\');
    if (!shaped || !ParseFileId(path + 1, &id)) return KR_ERR_DIR_NOT_FOUND;
    if (length > 6) rest = path + 6;
  } else if (std::strcmp(path, "..") == 0) {
    id = 0;
  } else {
    if (!ParseFileId(path, &id)) return KR_ERR_DIR_NOT_FOUND;
    if (length > 5) rest = path + 5;
  }

  const uint32_t result = SelectOne(entry, id);
  if (result != KR_OK) return result;
  return rest[0] != '\0' ? KRSelectPath(context, rest) : KR_OK;
}

extern "C" uint32_t KRCreateDirectory(KRContext *context, const char *dir_id, uint32_t size,
                                      uint32_t mode) {
  DeviceEntry *entry = OpenEntry(context);
  if (entry == nullptr) return KR_ERR_CONTEXT;
  uint16_t id = 0;
  if (mode == 0) {
    const bool root_name = dir_id == nullptr || dir_id[0] == '\0' || std::strcmp(dir_id, "\\") == 0;
    if (size != 0 || !root_name) return KR_ERR_PARAMETER;
    id = kRootId;
  } else if (mode == 1) {
    if (!ParseFileId(dir_id, &id)) return KR_ERR_PARAMETER;
  } else {
    return KR_ERR_PARAMETER;
  }

  // The length bytes of this header stay 00 00 although five bytes follow.
  KRCommandBlock block;
  BeginCommand(&block, Ins::kCreateDir, 0x00, 0x00, 0x00, 0x00, 5);
  uint8_t *d = CommandData(&block);
  PutLe16(d, id);
  d[2] = static_cast<uint8_t>(size);  // the size's low 24 bits, little-endian
  d[3] = static_cast<uint8_t>(size >> 8);
  d[4] = static_cast<uint8_t>(size >> 16);
  return Transact(entry, &block);
}

extern "C" uint32_t KRCreateFile(KRContext *context, const char *file_id, uint32_t size,
                                 uint8_t kind) {
  DeviceEntry *entry = OpenEntry(context);
  if (entry == nullptr) return KR_ERR_CONTEXT;
  // 65536 itself would travel as size 0.
  if (size > kFileSizeMax) return KR_ERR_DIR_SPACE;
  uint16_t id = 0;
  if (!ParseFileId(file_id, &id)) return KR_ERR_PARAMETER;

  KRCommandBlock block;
  BeginCommand(&block, Ins::kCreateFile, 0x00, 0x00, 0x05, 0x00, 5);
  uint8_t *d = CommandData(&block);
  PutLe16(d, id);
  PutLe16(d + 2, size);
  d[4] = kind;
  return Transact(entry, &block);
}

extern "C" uint32_t KREraseFileSystem(KRContext *context, const char *argument) {
  DeviceEntry *entry = OpenEntry(context);
  if (entry == nullptr) return KR_ERR_CONTEXT;
  if (argument != nullptr && argument[0] != '\0') return KR_ERR_PARAMETER;
  KRCommandBlock block;
  BeginCommand(&block, Ins::kErase, 0x00, 0x00, 0x00, 0x00, 0);
  return Transact(entry, &block);
}

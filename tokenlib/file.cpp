// KRUpdateFile, KRWriteFile and KRGetFileInfo.
#include <cstring>

#include "crypto/wipe.h"
#include "kr460/kr460.h"
#include "tokenlib/byte_order.h"
#include "tokenlib/command.h"
#include "tokenlib/file_id.h"

namespace {

constexpr uint32_t kPieceMax = 1020;    // with its 4-byte prefix it fills the data area
constexpr uint64_t kFileSpace = 65536;  // offsets travel as 16 bits

// True when [offset, offset + length) lies inside the 16-bit offset range.
bool FitsFileSpace(uint32_t offset, uint32_t length) {
  return uint64_t{offset} + length <= kFileSpace && offset < kFileSpace;
}

}  // namespace

extern "C" uint32_t KRUpdateFile(KRContext *context, uint16_t file_id, uint32_t offset,
                                 const uint8_t *data, uint32_t length) {
  using namespace kr460::tokenlib;
  DeviceEntry *entry = OpenEntry(context);
  if (entry == nullptr) return KR_ERR_CONTEXT;
  if (length > kPieceMax || !FitsFileSpace(offset, length)) return KR_ERR_PARAMETER;
  if (data == nullptr && length != 0) return KR_ERR_PARAMETER;

  const uint32_t data_length = length + 4;
  KRCommandBlock block;
  BeginCommand(&block, Ins::kUpdateFile, Low(file_id), High(file_id), Low(data_length),
               High(data_length), data_length);
  uint8_t *d = CommandData(&block);
  PutLe16(d, offset);
  PutLe16(d + 2, length);
  if (length != 0) std::memcpy(d + 4, data, length);
  const uint32_t result = Transact(entry, &block);
  kr460::SecureWipe(&block, sizeof block);  // what is written can be a key (file 1006)
  return result;
}

extern "C" uint32_t KRWriteFile(KRContext *context, const char *file_id, uint32_t offset,
                                const uint8_t *data, uint32_t length) {
  using namespace kr460::tokenlib;
  if (OpenEntry(context) == nullptr) return KR_ERR_CONTEXT;
  uint16_t id = 0;
  if (!ParseFileId(file_id, &id)) return KR_ERR_PARAMETER;
  if (length == 0) return KR_OK;
  // Refused as a whole, so that no piece is written of a write that cannot end.
  if (data == nullptr || !FitsFileSpace(offset, length)) return KR_ERR_PARAMETER;

  // Pieces are separate exchanges: a later failure leaves earlier pieces written.
  for (uint32_t done = 0; done < length;) {
    const uint32_t remaining = length - done;
    const uint32_t piece = remaining < kPieceMax ? remaining : kPieceMax;
    const uint32_t result = KRUpdateFile(context, id, offset + done, data + done, piece);
    if (result != KR_OK) return result;
    done += piece;
  }
  return KR_OK;
}

extern "C" uint32_t KRGetFileInfo(KRContext *context, uint16_t file_id, uint8_t description[3]) {
  using namespace kr460::tokenlib;
  if (OpenEntry(context) == nullptr) return KR_ERR_CONTEXT;
  if (description == nullptr) return KR_ERR_PARAMETER;
  return RunQuery(context, Ins::kFileInfo, Low(file_id), High(file_id), description, 3);
}

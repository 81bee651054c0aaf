// Write, Read, ReadData2 and ReadData on the data file 20AA.
#include <cstring>
#include <vector>

#include "appcontrol/call.h"
#include "appcontrol/layout.h"
#include "appcontrol/state.h"
#include "kr460/kr460app.h"

using namespace kr460::app;

namespace {

constexpr uint64_t kFileSpace = 65536;  // file offsets travel as 16 bits
constexpr int32_t kReadDataEnd = 10240;
constexpr uint32_t kPiece = 255;

// One run of the read program for `length` bytes from `offset` into out
// (capacity length). false on a failure or a one-byte reply (a refusal).
bool ReadPiece(KRContext *token, uint32_t offset, uint8_t length, uint8_t *out) {
  uint8_t request[3];
  MakeReadRequest(offset, length, request);
  uint32_t got = 0;
  if (Lib(KRRunProgram(token, kReadProgram, request, sizeof request, out, length, &got)) != KR_OK)
    return false;
  return got != 1;
}

char *ReadText(uint16_t offset, uint8_t length) {
  KRContext *token = UserToken();
  if (token == nullptr) return nullptr;
  uint8_t reply[256] = {};  // length bytes and one more zero byte
  if (!ReadPiece(token, offset, length, reply)) return nullptr;
  return ResultString(reply, size_t{length} + 1);
}

}  // namespace

extern "C" HRESULT KR460App_Write(KRObject *obj, uint32_t dwOffset, uint32_t dwLen,
                                  const char *bstrData, int32_t *lRet) {
  return StatusCall(obj, lRet, [&]() -> int32_t {
    int32_t refused = kDone;
    KRContext *token = DeveloperToken(&refused);
    if (token == nullptr) return refused;
    ByteText text;
    if (!ArgumentText(bstrData, &text)) return Refused(kMissing, KR_ERR_PARAMETER);
    // The text's bytes and its terminating zero byte are all there is.
    if (dwLen > text.size() + uint64_t{1}) return Refused(kWrongLength, KR_ERR_PARAMETER);
    if (dwLen == 0) return kDone;
    // Offsets are 16 bits on the token: a write reaching past 65535 would
    // wrap to the start of the file, so nothing of it is sent.
    if (uint64_t{dwOffset} + dwLen > kFileSpace) return Refused(kWriteFailed, KR_ERR_PARAMETER);
    text.bytes().push_back(0);
    if (Lib(KRWriteFile(token, kDataFile, dwOffset, text.data(), dwLen)) != KR_OK)
      return kWriteFailed;
    return kDone;
  });
}

extern "C" HRESULT KR460App_Read(KRObject *obj, uint16_t Offset, uint8_t bLen, char **bstrData) {
  return StringCall(obj, bstrData, [&] { return ReadText(Offset, bLen); });
}

extern "C" HRESULT KR460App_ReadData2(KRObject *obj, uint16_t Offset, uint8_t bLen,
                                      char **pBuffer) {
  return StringCall(obj, pBuffer, [&] { return ReadText(Offset, bLen); });
}

extern "C" HRESULT KR460App_ReadData(KRObject *obj, int32_t lOffset, int32_t lLen,
                                     char **pOutData) {
  return StringCall(obj, pOutData, [&]() -> char * {
    KRContext *token = UserToken();
    if (token == nullptr) return nullptr;
    if (lLen <= 0 || lOffset < 0) return Refused(nullptr);
    int64_t length = lLen;
    if (int64_t{lOffset} + length > kReadDataEnd) length = kReadDataEnd - int64_t{lOffset};
    if (length <= 0) return Refused(nullptr);
    const uint32_t total = static_cast<uint32_t>(length);
    const uint32_t pieces = (total + kPiece - 1) / kPiece;
    std::vector<uint8_t> result(size_t{pieces} * kPiece + 1, 0);
    for (uint32_t i = 0; i < pieces; ++i) {
      const uint32_t piece = i + 1 < pieces ? kPiece : total - kPiece * i;
      uint8_t buffer[kPiece] = {};
      if (!ReadPiece(token, static_cast<uint32_t>(lOffset) + kPiece * i,
                     static_cast<uint8_t>(piece), buffer))
        return nullptr;
      std::memcpy(&result[size_t{kPiece} * i], buffer, piece);
    }
    return ResultString(result.data(), result.size());
  });
}

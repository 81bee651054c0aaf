// SetTDESKey, TDESEncrypt, TDESDecrypt, RSAEncrypt, RSADecrypt, GenRSAKey,
// Sign and ExportPubKey. Every computation runs in the token's programs;
// these only shape the inputs and turn the replies into text.
#include <cstring>
#include <vector>

#include "appcontrol/call.h"
#include "appcontrol/layout.h"
#include "appcontrol/state.h"
#include "crypto/base64.h"
#include "crypto/wipe.h"
#include "kr460/kr460app.h"

using namespace kr460::app;

namespace {

constexpr uint32_t kTdesKeyLength = 16;
constexpr uint32_t kBlock = 128;              // RSA block and TDES padding unit
constexpr uint32_t kRsaTextMax = kBlock - 2;  // block bytes 0 and 1 are 0 and the length
constexpr uint32_t kHexUnit = 128;            // hex texts come in multiples of 128 digits
// Program size limits: the input must fit the 1024-byte command data area,
// the reply and its status word the 1024-byte response area.
constexpr uint32_t kTdesEncryptTextMax = 895;  // N <= 896
constexpr uint32_t kTdesDecryptHexMax = 1920;  // N <= 960
constexpr uint32_t kRsaDecryptHexMax = 2048;   // 1024 input bytes
constexpr uint32_t kSignMax = 255;
constexpr uint32_t kSignatureLength = 128;
constexpr uint32_t kPublicBlockLength = 140;  // for a 1024-bit key
constexpr uint32_t kPrivateBlockLength = 340;
constexpr uint32_t kModulusOffset = 4;  // modulus = public block bytes 4..131
constexpr uint32_t kModulusLength = 128;

char *Base64Text(const uint8_t *bytes, uint32_t n) {
  kr460::Base64 b64;
  return NewString(b64.Encode(bytes, static_cast<int32_t>(n)));
}

// A text argument of a program method: missing, or longer than limit, fails.
bool ProgramText(const char *arg, uint32_t limit, ByteText *out) {
  if (ArgumentText(arg, out) && out->size() <= limit) return true;
  Refuse(KR_ERR_PARAMETER);
  return false;
}

// A hex text argument: a nonzero multiple of 128 digits, at most limit.
bool HexText(const char *arg, uint32_t limit, ByteText *out) {
  if (!ProgramText(arg, limit, out)) return false;
  if (out->size() != 0 && out->size() % kHexUnit == 0) return true;
  Refuse(KR_ERR_PARAMETER);
  return false;
}

}  // namespace

extern "C" HRESULT KR460App_SetTDESKey(KRObject *obj, const char *pbTDesKey, int32_t *lRet) {
  return StatusCall(obj, lRet, [&]() -> int32_t {
    int32_t refused = kDone;
    KRContext *token = DeveloperToken(&refused);
    if (token == nullptr) return refused;
    ByteText key;
    if (!ArgumentText(pbTDesKey, &key)) return Refused(kMissing, KR_ERR_PARAMETER);
    // Sixteen bytes of key or nothing: a shorter text would store bytes
    // from beyond it.
    if (key.size() < kTdesKeyLength) return Refused(kWrongLength, KR_ERR_PARAMETER);
    if (Lib(KRWriteFile(token, kKeyFile, 0, key.data(), kTdesKeyLength)) != KR_OK)
      return kWriteFailed;
    return kDone;
  });
}

extern "C" HRESULT KR460App_TDESEncrypt(KRObject *obj, const char *bstrInData, char **bstrOutData) {
  return StringCall(obj, bstrOutData, [&]() -> char * {
    KRContext *token = UserToken();
    ByteText text;
    if (token == nullptr || !ProgramText(bstrInData, kTdesEncryptTextMax, &text)) return nullptr;
    // p = 128 - (L mod 128) bytes of value p: 1 to 128, N a multiple of 128.
    const uint32_t pad = kBlock - text.size() % kBlock;
    const uint32_t n = text.size() + pad;
    std::vector<uint8_t> input(n, static_cast<uint8_t>(pad));
    if (text.size() != 0) std::memcpy(input.data(), text.data(), text.size());
    std::vector<uint8_t> reply(n, 0);
    if (Lib(KRRunProgram(token, kTdesEncryptProgram, input.data(), n, reply.data(), n, nullptr)) !=
        KR_OK)
      return nullptr;
    return NewString(HexForm(reply.data(), n));
  });
}

extern "C" HRESULT KR460App_TDESDecrypt(KRObject *obj, const char *bstrInData, char **bstrOutData) {
  return StringCall(obj, bstrOutData, [&]() -> char * {
    KRContext *token = UserToken();
    ByteText hex;
    if (token == nullptr || !HexText(bstrInData, kTdesDecryptHexMax, &hex)) return nullptr;
    const uint32_t n = hex.size() / 2;
    std::vector<uint8_t> input(n, 0);
    HexDecode(hex.data(), hex.size(), input.data());
    std::vector<uint8_t> reply(n, 0);
    if (Lib(KRRunProgram(token, kTdesDecryptProgram, input.data(), n, reply.data(), n, nullptr)) !=
        KR_OK)
      return nullptr;
    // Only the last byte counts as the pad count; one beyond the buffer
    // would take the text from before its start.
    const uint32_t pad = reply[n - 1];
    if (pad > n) return nullptr;
    return ResultString(reply.data(), n - pad);
  });
}

extern "C" HRESULT KR460App_RSAEncrypt(KRObject *obj, const char *bstrInData, char **bstrOutData) {
  return StringCall(obj, bstrOutData, [&]() -> char * {
    KRContext *token = UserToken();
    ByteText text;
    if (token == nullptr || !ProgramText(bstrInData, kRsaTextMax, &text)) return nullptr;
    uint8_t block[kBlock] = {};
    block[1] = static_cast<uint8_t>(text.size());
    if (text.size() != 0) std::memcpy(block + 2, text.data(), text.size());
    uint8_t reply[kBlock] = {};
    if (Lib(KRRunProgram(token, kRsaEncryptProgram, block, kBlock, reply, kBlock, nullptr)) !=
        KR_OK)
      return nullptr;
    return NewString(HexForm(reply, kBlock));
  });
}

extern "C" HRESULT KR460App_RSADecrypt(KRObject *obj, const char *bstrInData, char **bstrOutData) {
  return StringCall(obj, bstrOutData, [&]() -> char * {
    KRContext *token = UserToken();
    ByteText hex;
    if (token == nullptr || !HexText(bstrInData, kRsaDecryptHexMax, &hex)) return nullptr;
    const uint32_t n = hex.size() / 2;
    std::vector<uint8_t> input(n, 0);
    HexDecode(hex.data(), hex.size(), input.data());
    uint8_t reply[kBlock] = {};
    if (Lib(KRRunProgram(token, kRsaDecryptProgram, input.data(), n, reply, kBlock, nullptr)) !=
        KR_OK)
      return nullptr;
    // Bytes 2 to L+1 must lie inside the block.
    const uint32_t length = reply[1];
    if (length > kRsaTextMax) return nullptr;
    return ResultString(reply + 2, length);
  });
}

extern "C" HRESULT KR460App_GenRSAKey(KRObject *obj, int32_t *lRet) {
  return StatusCall(obj, lRet, [&]() -> int32_t {
    int32_t refused = kDone;
    KRContext *token = DeveloperToken(&refused);
    if (token == nullptr) return refused;
    uint8_t public_block[kPublicBlockLength] = {};
    uint8_t private_block[kPrivateBlockLength] = {};
    uint32_t public_length = sizeof public_block;
    uint32_t private_length = sizeof private_block;
    const uint32_t result =
        Lib(KRGenerateRsaKeyPair(token, 1024, 0x10001, kPublicKeyFile, kPrivateKeyFile,
                                 public_block, &public_length, private_block, &private_length));
    kr460::SecureWipe(private_block, sizeof private_block);
    if (result != KR_OK) return kKeyGenFailed;
    kr460::Base64 b64;
    std::string text = b64.Encode(public_block + kModulusOffset, kModulusLength);
    // The text and its terminating zero byte.
    if (Lib(KRWriteFile(token, kDataFile, kPublicKeyTextOffset,
                        reinterpret_cast<const uint8_t *>(text.c_str()),
                        static_cast<uint32_t>(text.size() + 1))) != KR_OK)
      return kWriteFailed;
    return kDone;
  });
}

extern "C" HRESULT KR460App_Sign(KRObject *obj, const char *inData, int32_t lLen, char **pOutData) {
  return StringCall(obj, pOutData, [&]() -> char * {
    KRContext *token = UserToken();
    ByteText text;
    if (token == nullptr || !ProgramText(inData, kSignMax, &text)) return nullptr;
    if (lLen < 0 || lLen > static_cast<int32_t>(kSignMax)) return Refused(nullptr);
    const uint32_t length = static_cast<uint32_t>(lLen);
    // The text and its terminating zero byte may be signed, nothing beyond.
    if (length > text.size() + 1) return Refused(nullptr);
    text.bytes().push_back(0);
    uint8_t reply[kSignatureLength] = {};
    uint32_t got = 0;
    if (Lib(KRRunProgram(token, kSignProgram, text.data(), length, reply, kSignatureLength,
                         &got)) != KR_OK)
      return nullptr;
    if (got != kSignatureLength) return nullptr;
    return Base64Text(reply, kSignatureLength);
  });
}

extern "C" HRESULT KR460App_ExportPubKey(KRObject *obj, const char *pbUserPIN, char **pBuffer) {
  return StringCall(obj, pBuffer, [&]() -> char * {
    KRContext *token = OpenToken();
    if (token == nullptr) return nullptr;
    ByteText pin;
    if (!ArgumentText(pbUserPIN, &pin)) return Refused(nullptr);
    // Verified here only when the mark is clear; this does not set it.
    if (!State().user_pin && Lib(KRVerifyPin(token, pin.data(), pin.size(), KR_PIN_USER)) != KR_OK)
      return nullptr;
    uint8_t request[3];
    MakeReadRequest(kPublicKeyTextOffset, kPublicKeyReadLength, request);
    uint8_t reply[kPublicKeyReadLength + 1] = {};
    if (Lib(KRRunProgram(token, kReadProgram, request, sizeof request, reply, kPublicKeyReadLength,
                         nullptr)) != KR_OK)
      return nullptr;
    return ResultString(reply, sizeof reply);
  });
}

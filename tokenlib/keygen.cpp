// KRGenerateRsaKeyPair: the token generates a key pair into two of its files.
#include <cstring>

#include "crypto/wipe.h"
#include "kr460/kr460.h"
#include "tokenlib/byte_order.h"
#include "tokenlib/command.h"
#include "tokenlib/file_id.h"

namespace {

struct KeySize {
  uint32_t public_blob;
  uint32_t private_blob;
};

// The blob sizes of the token's key formats; any other bit count needs the
// 2048-bit sizes (it is refused later, after this check).
KeySize BlobSizes(uint16_t modulus_bits) {
  switch (modulus_bits) {
    case 512:
      return {76, 180};
    case 1024:
      return {140, 340};
    default:
      return {268, 660};
  }
}

}  // namespace

extern "C" uint32_t KRGenerateRsaKeyPair(KRContext *context, uint16_t modulus_bits,
                                         uint32_t public_exponent, const char *public_key_file,
                                         const char *private_key_file, uint8_t *public_key,
                                         uint32_t *public_key_length, uint8_t *private_key,
                                         uint32_t *private_key_length) {
  using namespace kr460::tokenlib;
  DeviceEntry *entry = OpenEntry(context);
  if (entry == nullptr) return KR_ERR_CONTEXT;
  if (public_key_length == nullptr || private_key_length == nullptr) return KR_ERR_PARAMETER;

  const KeySize needed = BlobSizes(modulus_bits);
  if (*public_key_length < needed.public_blob) {
    *public_key_length = needed.public_blob;
    return KR_ERR_BUFFER_TOO_SMALL;
  }
  if (*private_key_length < needed.private_blob) {
    *private_key_length = needed.private_blob;
    return KR_ERR_BUFFER_TOO_SMALL;
  }

  uint16_t public_id = 0;
  uint16_t private_id = 0;
  if (!ParseFileId(public_key_file, &public_id) || !ParseFileId(private_key_file, &private_id))
    return KR_ERR_PARAMETER;
  uint8_t size_code = 0;
  switch (modulus_bits) {
    case 512:
      size_code = 1;
      break;
    case 1024:
      size_code = 2;
      break;
    case 2048:
      size_code = 4;
      break;
    default:
      return KR_ERR_PARAMETER;
  }

  KRCommandBlock block;
  BeginCommand(&block, Ins::kGenerateKeys, 0x00, 0x00, 0x0A, 0x00, 10);
  uint8_t *d = CommandData(&block);
  PutLe16(d, public_id);
  PutLe16(d + 2, private_id);
  d[4] = size_code;
  d[5] = 4;  // length of the exponent field, which is big-endian
  d[6] = static_cast<uint8_t>(public_exponent >> 24);
  d[7] = static_cast<uint8_t>(public_exponent >> 16);
  d[8] = static_cast<uint8_t>(public_exponent >> 8);
  d[9] = static_cast<uint8_t>(public_exponent);
  const uint32_t result = Transact(entry, &block);
  // Without buffers the keys stay in the token's files only.
  if (result == KR_OK && public_key != nullptr && private_key != nullptr) {
    *public_key_length = needed.public_blob;
    *private_key_length = needed.private_blob;
    const uint8_t *response = ResponseData(&block);
    std::memcpy(public_key, response, needed.public_blob);
    std::memcpy(private_key, response + needed.public_blob, needed.private_blob);
  }
  kr460::SecureWipe(&block, sizeof block);  // the private blob passed through it
  return result;
}

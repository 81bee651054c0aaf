// KROpenToken and FetchSessionKey.
#include <cstring>
#include <memory>
#include <string>

#include "crypto/rsa_public.h"
#include "crypto/wipe.h"
#include "kr460/kr460.h"
#include "tokenlib/command.h"
#include "tokenlib/device_table.h"

namespace kr460::tokenlib {

namespace {

// Why the calling thread's last open could not have its device or lock, for
// the user. One per thread: threads open different tokens at the same time.
std::string &LastOpenError() {
  thread_local std::string text;
  return text;
}

// Opens the entry's device and its lock. When either cannot be had the
// entry is left without handles and the result code says why.
uint32_t OpenDevice(DeviceEntry *entry) {
  std::shared_ptr<const platform::Settings> settings = ScanSettings();
  if (!settings || entry->path[0] == '\0') return KR_ERR_NOT_CONNECTED;
  const platform::Backend *backend = platform::BackendForPath(*settings, entry->path);
  if (backend == nullptr) return KR_ERR_NOT_CONNECTED;
  platform::DeviceHandle handle{};
  if (backend->open(*settings, entry->path, &handle) != platform::OpenResult::kOk)
    return KR_ERR_NOT_CONNECTED;
  if (handle.backend == nullptr) handle.backend = backend;
  entry->device = handle;
  entry->has_device = true;
  entry->settings = settings;
  std::string why = "the device lock of this token is unusable";
  if (backend->open_lock == nullptr ||
      !backend->open_lock(*settings, entry->path, &entry->lock, &why)) {
    // Without its lock the token must not be driven at all.
    ReleaseEntry(entry);
    LastOpenError() = why;
    return KR_ERR_ACCESS_DENIED;
  }
  return KR_OK;
}

// The clear 0x47 exchange: the token answers with a block that the family's
// public key turns into a value whose first 8 bytes are the session key.
uint32_t FetchSessionKey(KRContext *context) {
  DeviceEntry *entry = OpenEntry(context);
  if (entry == nullptr) return KR_ERR_CONTEXT;
  KRCommandBlock block;
  BeginCommand(&block, Ins::kSessionKey, 0x47, 0x4B, 0x00, 0x00, 0);
  uint32_t result = Transact(entry, &block);
  if (result == KR_OK) {
    // The scan that loaded the settings put the built-in key there unless
    // one is configured.
    const RsaPublicKeyRecord *key = &entry->settings->family_key;
    uint8_t *data = block.message + kHeaderSize;
    uint32_t out_length = 0;
    result = RsaPublicOperation(data, &out_length, data, block.response_length, key);
    if (result == KR_OK) std::memcpy(entry->session_key, data, sizeof entry->session_key);
  }
  SecureWipe(&block, sizeof block);
  return result;
}

}  // namespace
}  // namespace kr460::tokenlib

extern "C" const char *KRGetLastOpenError(void) { return kr460::tokenlib::LastOpenError().c_str(); }

extern "C" uint32_t KROpenToken(KRContext *context) {
  using namespace kr460::tokenlib;
  LastOpenError().clear();
  if (context == nullptr || context->index >= kDeviceTableSize) return KR_ERR_CONTEXT;
  DeviceEntry *entry = &Table().entries[context->index];
  // An open entry keeps its handles and its lock.
  if (entry->open) return KR_ERR_ALREADY_OPEN;

  if (!entry->has_device) {
    uint32_t result = KR_ERR_NOT_CONNECTED;
    try {
      result = OpenDevice(entry);
    } catch (...) {  // out of memory on the way: nothing is open
      ReleaseEntry(entry);
    }
    if (result != KR_OK) return result;
  }
  context->device = reinterpret_cast<uintptr_t>(&entry->device);
  entry->open = 1;

  // A failure from here on leaves the entry open; KRCloseToken releases it.
  uint32_t result = FetchSessionKey(context);
  if (result != KR_OK) return result;

  uint8_t info[kTokenInfoSize];
  result = KRGetTokenInfo(context, info);
  if (result != KR_OK) return result;
  static_assert(sizeof context->device_data == kDeviceDataSize &&
                sizeof context->serial == kSerialSize);
  context->data_length = kDeviceDataSize;
  std::memcpy(context->device_data, info + kDeviceDataOffset, kDeviceDataSize);
  std::memcpy(context->serial, info + kSerialOffset, kSerialSize);
  context->info = (uint32_t{info[kInfoWordOffset]} << 8) | info[kInfoWordOffset + 1];
  context->reserved1 = 0;
  context->reserved2 = 0;

  uint8_t cc[kCCSize];
  if (KRQueryCC(context, cc) == KR_OK)
    context->cc_value = uint32_t{cc[0]} | (uint32_t{cc[1]} << 8) | (uint32_t{cc[2]} << 16) |
                        (uint32_t{cc[3]} << 24);
  else
    context->cc_value = 0;
  return KR_OK;
}

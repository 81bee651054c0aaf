#include "issuer/token_steps.h"

#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "component/module.h"
#include "component/scope_exit.h"
#include "component/text.h"
#include "crypto/wipe.h"
#include "issuer/codes.h"
#include "issuer/notify.h"
#include "tokenlib/load_bytes.h"
#include "tokenlib/token_layout.h"

namespace kr460::issuer {
namespace {

using tokenlib::kDevPinLength;

struct LoadRow {
  const char *file_id;  // on-token identifier
  const char *disk_name;
  uint8_t kind;  // 0 a program, 1 a data file
};

// In this order and no other.
constexpr LoadRow kLoadList[kIssuingLoads] = {
    {"0001", "0001.bin", 0}, {"0003", "0003.bin", 0}, {"0004", "0004.bin", 0},
    {"0005", "0005.bin", 0}, {"0006", "0006.bin", 0}, {"A082", "A082.bin", 0},
    {"1006", "1006.dat", 1}, {"20AA", "20AA.dat", 1},
};

void Tell(const TokenSinks &sinks, TokenStep step, const char *file_id = nullptr,
          uint32_t index = 0, uint32_t total = 0) {
  if (sinks.step != nullptr) sinks.step(sinks.user, step, file_id, index, total);
}

void Show(const TokenSinks &sinks, const char *text) {
  if (sinks.message != nullptr) {
    sinks.message(sinks.user, text);
    return;
  }
  std::fprintf(stderr, "%s\n", text);
  std::fflush(stderr);
}

// DevPIN converted, 24 bytes long and accepted by the open token.
int32_t VerifyDevPin(KRContext *token, const char *dev_pin, const TokenSinks &sinks) {
  component::ByteText pin;  // wiped when it goes
  if (dev_pin == nullptr || !component::ArgumentText(dev_pin, &pin)) {
    component::Refuse(KR_ERR_PARAMETER);
    return kPinMissing;
  }
  if (pin.size() != kDevPinLength) {
    component::Refuse(KR_ERR_PARAMETER);
    Show(sinks, kPinLengthMessage);  // the token stays open meanwhile
    return kPinLength;
  }
  if (component::Lib(KRVerifyPin(token, pin.data(), kDevPinLength, KR_PIN_DEVELOPER)) != KR_OK)
    return kPinRefused;
  return kDone;
}

// Each file read inside the open folder (never by its path again), then
// loaded as KRLoadFile loads one: -13 when it cannot be read or is empty,
// -6 when the write fails.
int32_t LoadFrom(KRContext *token, const platform::CheckedFolder &folder, const TokenSinks &sinks) {
  std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[tokenlib::kLoadMax]);
  if (bytes == nullptr) return kLoadOpen;
  for (uint32_t i = 0; i < kIssuingLoads; ++i) {
    const LoadRow &row = kLoadList[i];
    Tell(sinks, TokenStep::kLoad, row.file_id, i + 1, kIssuingLoads);
    std::string why;
    const int64_t read = folder.Read(row.disk_name, bytes.get(), tokenlib::kLoadMax, &why);
    if (read <= 0) return kLoadOpen;
    const uint32_t length = static_cast<uint32_t>(read);
    const uint32_t rc =
        component::Lib(tokenlib::LoadBytes(token, row.file_id, row.kind, bytes.get(), length));
    SecureWipe(bytes.get(), length);  // the key file among them
    if (rc != KR_OK) return static_cast<int32_t>(rc);
    if (sinks.progress != nullptr)
      sinks.progress(sinks.user, row.file_id, length, i + 1, kIssuingLoads);
  }
  return kDone;
}

int32_t LoadIssuingFiles(KRContext *token, const platform::CheckedFolder *given,
                         const TokenSinks &sinks) {
  if (given != nullptr) return LoadFrom(token, *given, sinks);
  // The module's own folder, under the same rules as a folder the host
  // checked.
  IssuingFolder own;
  if (!FindIssuingFolder(&own)) return kFolderUnusable;
  IssuingFiles files;
  std::string why;
  // A module in the root folder has a folder path of length 0.
  const std::string path = own.length == 0 ? std::string("/") : std::string(own.path, own.length);
  if (!files.Open(path, &why)) return kFolderUnusable;
  return LoadFrom(token, files, sinks);
}

int32_t EraseAndRecreate(KRContext *token, const TokenSinks &sinks) {
  // The root is current; the new root is 3F00 with size 0.
  Tell(sinks, TokenStep::kErase);
  if (component::Lib(KREraseFileSystem(token, nullptr)) != KR_OK) return kEraseFailed;
  Tell(sinks, TokenStep::kRoot);
  if (component::Lib(KRCreateDirectory(token, nullptr, 0, 0)) != KR_OK) return kRootFailed;
  return kDone;
}

template <typename Steps>
int32_t OnVerifiedToken(KRContext *token, const char *dev_pin, const TokenSinks &sinks,
                        Steps steps) {
  Tell(sinks, TokenStep::kOpen);
  if (component::Lib(KROpenToken(token)) != KR_OK) return kOpenFailed;  // nothing to close
  component::ScopeExit close([&] { KRCloseToken(token); });             // on every path from here
  if (component::Lib(KRSelectPath(token, "\\")) != KR_OK) return kOpenFailed;
  Tell(sinks, TokenStep::kVerify);
  const int32_t verified = VerifyDevPin(token, dev_pin, sinks);
  if (verified != kDone) return verified;
  return steps();
}

}  // namespace

int32_t IssueOnToken(KRContext *token, const char *dev_pin, const platform::CheckedFolder *folder,
                     const TokenSinks &sinks) {
  return OnVerifiedToken(token, dev_pin, sinks,
                         [&] { return LoadIssuingFiles(token, folder, sinks); });
}

int32_t ResetOnToken(KRContext *token, const char *dev_pin, const TokenSinks &sinks) {
  return OnVerifiedToken(token, dev_pin, sinks, [&] { return EraseAndRecreate(token, sinks); });
}

// An index of 8 or more gives an empty string, not null.
const char *IssuingFileId(uint32_t i) { return i < kIssuingLoads ? kLoadList[i].file_id : ""; }
const char *IssuingFileName(uint32_t i) { return i < kIssuingLoads ? kLoadList[i].disk_name : ""; }

}  // namespace kr460::issuer

#include "issuer/issuing_folder.h"

#include <cstring>
#include <string>

#include "issuer/token_steps.h"
#include "platform/module_path.h"
#include "tokenlib/load_bytes.h"

namespace kr460::issuer {
namespace {

#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

}  // namespace

bool FindIssuingFolder(IssuingFolder *folder) {
  std::memset(folder, 0, sizeof *folder);
  const std::string module =
      platform::ModulePath(reinterpret_cast<const void *>(&FindIssuingFolder));
  // The path is UTF-8, whose sequences hold no separator byte: a trail byte
  // of a double-byte code page (GBK's 0x5C included) never appears here.
  const size_t slash = module.rfind(kSeparator);
  if (module.empty() || module.size() >= kPathSize || slash == std::string::npos) return false;
  // Copies only what precedes the last separator: "/m.so" gives length 0, from which DataFilePath
  // makes "/0001.bin".
  std::memcpy(folder->path, module.data(), slash);
  folder->length = slash;
  return true;
}

bool MakeIssuingFolder(const char *path, std::size_t length, IssuingFolder *folder) {
  std::memset(folder, 0, sizeof *folder);
  constexpr std::size_t kNameLength = 8;  // "0001.bin"
  // The longest folder accepted is 250 bytes: 250 + 1 + 8 + 1 = 260.
  if (length + 1 + kNameLength + 1 > kPathSize) return false;
  std::memcpy(folder->path, path, length);
  folder->length = length;
  return true;
}

bool OpenIssuingFiles(const std::string &path, IssuingFiles *files, uint64_t *bytes,
                      std::string *why) {
  *bytes = 0;
  if (!files->Open(path, why)) return false;
  for (uint32_t i = 0; i < kIssuingLoads; ++i) {
    uint64_t size = 0;
    if (!files->Check(IssuingFileName(i), &size, why)) return false;
    *bytes += size < tokenlib::kLoadMax ? size : tokenlib::kLoadMax;
  }
  return true;
}

}  // namespace kr460::issuer

// The second half of KRLoadFile: bytes already read from a disk file onto
// the token, for callers that read the file themselves (the issuing files,
// read inside their checked folder) and hold their own copy of the library.
#pragma once
#include <cstddef>
#include <cstdint>

#include "kr460/kr460.h"

namespace kr460::tokenlib {

// A longer file loads as its first kLoadMax bytes.
inline constexpr std::size_t kLoadMax = 65536;

// Creates the file (a failing create does not end the load) and writes the
// bytes into it: KR_OK, or KR_ERR_LOAD_WRITE, as KRLoadFile.
uint32_t LoadBytes(KRContext *context, const char *file_id, uint8_t kind, const uint8_t *bytes,
                   uint32_t length);

}  // namespace kr460::tokenlib

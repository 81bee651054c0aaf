// The raw read of a disk file that loading a file onto a token needs.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kr460::platform {

// Opens `path` for reading as raw bytes, reads once up to `capacity` bytes
// into `buffer` and closes the file. Returns the number of bytes read (0 for
// an empty file), or -1 when the file cannot be opened or read. On Windows
// the path is UTF-8 and the file is read in binary mode.
int64_t ReadDiskFile(const char *path, uint8_t *buffer, std::size_t capacity);

}  // namespace kr460::platform

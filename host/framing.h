// Native messaging framing: each message is a 32-bit length in the machine's
// own byte order, then that many bytes of UTF-8 JSON.
#pragma once
#include <cstdint>
#include <string>

namespace kr460::host {

// The browser refuses messages from a host above 1 MiB; it may send up to
// 4 GiB, of which the host takes at most 64 MiB.
inline constexpr uint32_t kMaxFrameToBrowser = 1024u * 1024u;
inline constexpr uint32_t kMaxFrameFromBrowser = 64u * 1024u * 1024u;

enum class FrameStatus {
  kOk,         // *body holds one message
  kEnd,        // the stream ended cleanly between frames
  kCutShort,   // the stream ended inside a length or a body
  kTooLarge,   // the frame announced more than `limit` bytes; its body was skipped
  kReadError,  // read() failed
};

// Reads one frame from fd. *announced receives the length the frame gave.
FrameStatus ReadFrame(int fd, uint32_t limit, std::string *body, uint64_t *announced);

// Writes all n bytes to fd, going on after EINTR; false on a write error.
bool WriteAll(int fd, const void *data, size_t n);

// Writes one frame (length, then body) to fd. Returns false on a write error
// or a body above kMaxFrameToBrowser (nothing is written then).
bool WriteFrame(int fd, const std::string &body);

}  // namespace kr460::host

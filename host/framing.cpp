#include "host/framing.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kr460::host {
namespace {

// One read or write moves at most this much (Windows' calls take a 32-bit
// count).
constexpr size_t kChunk = size_t{1} << 30;

// Reads exactly n bytes unless the stream ends; returns the count read, or
// -1 on an error.
ssize_t ReadFull(int fd, void *buf, size_t n) {
  size_t done = 0;
  auto *p = static_cast<char *>(buf);
  while (done < n) {
    ssize_t r = read(fd, p + done, static_cast<unsigned>(std::min(n - done, kChunk)));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(done);
}

}  // namespace

bool WriteAll(int fd, const void *data, size_t n) {
  const auto *p = static_cast<const char *>(data);
  while (n > 0) {
    ssize_t w = write(fd, p, static_cast<unsigned>(std::min(n, kChunk)));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

FrameStatus ReadFrame(int fd, uint32_t limit, std::string *body, uint64_t *announced) {
  body->clear();
  uint32_t len = 0;
  ssize_t got = ReadFull(fd, &len, sizeof len);  // native byte order, as the browser writes it
  if (got < 0) return FrameStatus::kReadError;
  if (got == 0) return FrameStatus::kEnd;
  if (got != static_cast<ssize_t>(sizeof len)) return FrameStatus::kCutShort;
  *announced = len;
  if (len > limit) {
    // Skip the body so that the next frame can still be read.
    char sink[65536];
    uint64_t left = len;
    while (left > 0) {
      size_t step = left < sizeof sink ? static_cast<size_t>(left) : sizeof sink;
      ssize_t r = ReadFull(fd, sink, step);
      if (r < 0) return FrameStatus::kReadError;
      if (static_cast<size_t>(r) != step) return FrameStatus::kCutShort;
      left -= step;
    }
    return FrameStatus::kTooLarge;
  }
  body->resize(len);
  got = ReadFull(fd, body->data(), len);
  if (got < 0) return FrameStatus::kReadError;
  if (static_cast<uint32_t>(got) != len) {
    body->clear();
    return FrameStatus::kCutShort;
  }
  return FrameStatus::kOk;
}

bool WriteFrame(int fd, const std::string &body) {
  if (body.size() > kMaxFrameToBrowser) return false;
  uint32_t len = static_cast<uint32_t>(body.size());
  char head[4];
  std::memcpy(head, &len, sizeof head);
  // One write for the whole frame keeps a reader from ever seeing half of one.
  std::string frame(head, sizeof head);
  frame += body;
  return WriteAll(fd, frame.data(), frame.size());
}

}  // namespace kr460::host

// Preloaded into a kr460 command by the tests (LD_PRELOAD): as the process
// ends, after main and every static destructor of the program, it writes to
// the file KR460_PROBE_OUT whether the process was dumpable and how many
// places of its writable memory still hold a piece of the PIN
// KR460_PROBE_PIN_HEX (hex, so that the environment holds no copy): any run
// of 8 of its bytes, so that a freed copy whose first bytes the allocator
// has overwritten still counts.
//
// The memory is read through /proc/self/mem (no fault on a page that cannot
// be read), in chunks into a mapping of its own, which is skipped.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t kWindow = 8;
constexpr std::size_t kMostPin = 64;
constexpr std::size_t kChunk = 1 << 20;
// Larger mappings are reservations (a sanitizer's shadow), not data the
// program wrote.
constexpr std::uint64_t kLargestScanned = 256ull << 20;

struct Scratch {
  std::uint8_t pin[kMostPin];
  std::size_t pin_length;
  char line[512];
  std::uint8_t chunk[kChunk + kMostPin];
};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Places in [data, data + n) where some window of the PIN begins.
long CountIn(const Scratch &s, const std::uint8_t *data, std::size_t n) {
  long found = 0;
  for (std::size_t i = 0; i + kWindow <= n; ++i) {
    for (std::size_t w = 0; w + kWindow <= s.pin_length; ++w) {
      if (std::memcmp(data + i, s.pin + w, kWindow) == 0) {
        ++found;
        break;
      }
    }
  }
  return found;
}

long ScanMemory(Scratch *s) {
  const int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  const int mem = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  if (maps < 0 || mem < 0) return -1;
  // The map text is read whole first: reading memory changes no mapping.
  static char text[1 << 20];
  std::size_t used = 0;
  for (ssize_t n;
       used < sizeof text - 1 && (n = read(maps, text + used, sizeof text - 1 - used)) > 0;)
    used += static_cast<std::size_t>(n);
  text[used] = '\0';
  close(maps);
  const auto self = reinterpret_cast<std::uintptr_t>(s);
  long found = 0;
  for (char *line = text; *line != '\0';) {
    char *end = std::strchr(line, '\n');
    if (end != nullptr) *end = '\0';
    unsigned long begin = 0, finish = 0;
    char perms[5] = {};
    if (std::sscanf(line, "%lx-%lx %4s", &begin, &finish, perms) == 3 && perms[0] == 'r' &&
        perms[1] == 'w' && finish - begin <= kLargestScanned && !(self >= begin && self < finish) &&
        reinterpret_cast<std::uintptr_t>(text) - begin >= finish - begin) {
      // Chunks overlap by a window less one byte, so no piece is cut in two.
      for (unsigned long at = begin; at < finish;) {
        const std::size_t want = static_cast<std::size_t>(
            finish - at < kChunk + kWindow - 1 ? finish - at : kChunk + kWindow - 1);
        const ssize_t got = pread(mem, s->chunk, want, static_cast<off_t>(at));
        if (got <= 0) break;
        found += CountIn(*s, s->chunk, static_cast<std::size_t>(got));
        if (static_cast<std::size_t>(got) < kWindow) break;
        at += static_cast<unsigned long>(got) - (kWindow - 1);
        if (static_cast<std::size_t>(got) < want) break;
      }
    }
    if (end == nullptr) break;
    line = end + 1;
  }
  close(mem);
  return found;
}

__attribute__((destructor)) void Probe() {
  const char *out = std::getenv("KR460_PROBE_OUT");
  const char *hex = std::getenv("KR460_PROBE_PIN_HEX");
  if (out == nullptr) return;
  const int dumpable = prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
  void *area =
      mmap(nullptr, sizeof(Scratch), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) return;
  auto *s = static_cast<Scratch *>(area);
  s->pin_length = 0;
  for (const char *p = hex;
       p != nullptr && p[0] != '\0' && p[1] != '\0' && s->pin_length < kMostPin; p += 2)
    s->pin[s->pin_length++] = static_cast<std::uint8_t>(HexValue(p[0]) * 16 + HexValue(p[1]));
  const long found = s->pin_length >= kWindow ? ScanMemory(s) : 0;
  std::memset(s->pin, 0, sizeof s->pin);
  const int fd = open(out, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd >= 0) {
    const int n =
        std::snprintf(s->line, sizeof s->line, "dumpable=%d pin_pieces=%ld\n", dumpable, found);
    if (n > 0 && write(fd, s->line, static_cast<std::size_t>(n)) < 0) {
    }
    close(fd);
  }
  munmap(area, sizeof(Scratch));
}

}  // namespace

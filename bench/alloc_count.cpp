// Replacement allocation functions that count, then hand the request to
// glibc's own allocator (the __libc_* entry points, so that malloc counted
// here and operator new counted here are not counted twice).
#include "bench/alloc_count.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// With the malloc hooks left out, an operator new still counts once: its own Count() runs, and the
// std::malloc behind it is not hooked here.
#define KR460_BENCH_COUNT_MALLOC 0
#else
#define KR460_BENCH_COUNT_MALLOC 1
#endif

namespace {

std::atomic<uint64_t> g_allocations{0};

// Relaxed order is enough for a plain tally: no increment is lost, but the counter orders no other
// memory between threads.
inline void Count() { g_allocations.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

#if KR460_BENCH_COUNT_MALLOC
extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *p, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
void __libc_free(void *p);

__attribute__((visibility("default"))) void *malloc(size_t size) {
  Count();
  return __libc_malloc(size);
}
__attribute__((visibility("default"))) void *calloc(size_t count, size_t size) {
  Count();
  return __libc_calloc(count, size);
}
// Each call adds one, whether the block grows in place, moves or shrinks.
__attribute__((visibility("default"))) void *realloc(void *p, size_t size) {
  Count();
  return __libc_realloc(p, size);
}
__attribute__((visibility("default"))) void *aligned_alloc(size_t alignment, size_t size) {
  Count();
  return __libc_memalign(alignment, size);
}
__attribute__((visibility("default"))) void *memalign(size_t alignment, size_t size) {
  Count();
  return __libc_memalign(alignment, size);
}
__attribute__((visibility("default"))) int posix_memalign(void **out, size_t alignment,
                                                          size_t size) {
  Count();
  // The second test clears the lowest set bit, which leaves 0 for a power of two. With 8-byte
  // pointers, 24 passes the first test but 24 & 23 is 16, so it is refused.
  if (alignment % sizeof(void *) != 0 || (alignment & (alignment - 1)) != 0) return 22;  // EINVAL
  void *p = __libc_memalign(alignment, size);
  // Failure is told by the return value alone; *out is written only on success.
  if (p == nullptr) return 12;  // ENOMEM
  *out = p;
  return 0;
}
// Frees leave the count alone, so it tells allocations made, not blocks still live.
__attribute__((visibility("default"))) void free(void *p) { __libc_free(p); }
}

namespace {
// operator new must give a non-null pointer even for size 0, so such a request asks for one byte
// and a null can only mean failure.
inline void *Raw(size_t size) { return __libc_malloc(size == 0 ? 1 : size); }
inline void *RawAligned(size_t size, std::align_val_t a) {
  return __libc_memalign(static_cast<size_t>(a), size == 0 ? 1 : size);
}
inline void RawFree(void *p) { __libc_free(p); }
}  // namespace
#else
namespace {
inline void *Raw(size_t size) { return std::malloc(size == 0 ? 1 : size); }
inline void *RawAligned(size_t size, std::align_val_t a) {
  const size_t align = static_cast<size_t>(a);
  // std::aligned_alloc is given a multiple of the alignment, so the size is rounded up: 40 bytes
  // at alignment 32 become (40 + 31) / 32 * 32 = 64.
  return std::aligned_alloc(align, (size + align - 1) / align * align);
}
inline void RawFree(void *p) { std::free(p); }
}  // namespace
#endif

void *operator new(size_t size) {
  // Counting comes before the request, so an allocation that fails and throws is in the tally too.
  Count();
  if (void *p = Raw(size)) return p;
  throw std::bad_alloc();
}
void *operator new[](size_t size) {
  Count();
  if (void *p = Raw(size)) return p;
  throw std::bad_alloc();
}
void *operator new(size_t size, const std::nothrow_t &) noexcept {
  Count();
  return Raw(size);
}
void *operator new[](size_t size, const std::nothrow_t &) noexcept {
  Count();
  return Raw(size);
}
void *operator new(size_t size, std::align_val_t a) {
  Count();
  if (void *p = RawAligned(size, a)) return p;
  throw std::bad_alloc();
}
void *operator new[](size_t size, std::align_val_t a) {
  Count();
  if (void *p = RawAligned(size, a)) return p;
  throw std::bad_alloc();
}
void operator delete(void *p) noexcept { RawFree(p); }
void operator delete[](void *p) noexcept { RawFree(p); }
void operator delete(void *p, size_t) noexcept { RawFree(p); }
void operator delete[](void *p, size_t) noexcept { RawFree(p); }
// Size and alignment can be dropped in these forms, because free needs only the pointer, for
// aligned blocks as well.
void operator delete(void *p, std::align_val_t) noexcept { RawFree(p); }
void operator delete[](void *p, std::align_val_t) noexcept { RawFree(p); }
void operator delete(void *p, size_t, std::align_val_t) noexcept { RawFree(p); }
void operator delete[](void *p, size_t, std::align_val_t) noexcept { RawFree(p); }

namespace kr460::bench {

uint64_t AllocationCount() { return g_allocations.load(std::memory_order_relaxed); }

bool CountsMalloc() { return KR460_BENCH_COUNT_MALLOC != 0; }

}  // namespace kr460::bench

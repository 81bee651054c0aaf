// Wiping secrets so that the compiler cannot drop the stores.
#pragma once
#include <cstddef>
#include <cstring>

namespace kr460 {

inline void SecureWipe(void *p, std::size_t n) {
#if defined(__GNUC__) || defined(__clang__)
  // memset through a volatile pointer: the compiler can neither drop the call
  // nor expand it inline (where it may pick a slow string instruction), and
  // the C library's memset is fast at every size. The empty asm that reads
  // the memory keeps the stores from being treated as dead.
  static void *(*const volatile memset_fn)(void *, int, std::size_t) = std::memset;
  memset_fn(p, 0, n);
  __asm__ __volatile__("" : : "r"(p) : "memory");
#else
  volatile unsigned char *v = static_cast<volatile unsigned char *>(p);
  while (n--) *v++ = 0;
#endif
}

}  // namespace kr460

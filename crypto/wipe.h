// Wiping secrets so that the compiler cannot drop the stores.
#pragma once
#include <cstddef>
#include <cstring>

namespace kr460 {

inline void SecureWipe(void *p, std::size_t n) {
#if defined(__GNUC__) || defined(__clang__)
  // A plain memset, then an empty asm that the compiler must assume reads the
  // memory: the stores cannot be dropped as dead, and they stay fast.
  std::memset(p, 0, n);
  __asm__ __volatile__("" : : "r"(p) : "memory");
#else
  volatile unsigned char *v = static_cast<volatile unsigned char *>(p);
  while (n--) *v++ = 0;
#endif
}

}  // namespace kr460

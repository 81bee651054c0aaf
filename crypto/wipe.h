// Wiping secrets so that the compiler cannot drop the stores.
#pragma once
#include <cstddef>

namespace kr460 {

inline void SecureWipe(void *p, std::size_t n) {
  volatile unsigned char *v = static_cast<volatile unsigned char *>(p);
  while (n--) *v++ = 0;
}

}  // namespace kr460

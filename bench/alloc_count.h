// Counts the heap allocations made in this process: every operator new and
// every malloc, calloc, realloc and aligned allocation, on any thread. The
// benchmark reads the count before and after a stretch of work.
#pragma once
#include <cstdint>

namespace kr460::bench {

// Allocations made so far.
uint64_t AllocationCount();

// False in sanitizer builds, where the sanitizer owns malloc: there only
// operator new is counted.
bool CountsMalloc();

}  // namespace kr460::bench

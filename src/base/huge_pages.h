// Large allocations backed by huge pages where the system has them.
#pragma once

#include <cstddef>

namespace vintrel {

// `bytes` bytes of memory, uninitialised, released with std::free. A block of
// a few MiB or more is aligned to 2 MiB and asks the system for huge pages,
// so that writing it first costs one page fault per 2 MiB instead of one per
// 4 KiB. Throws std::bad_alloc when
// there is no memory.
void* allocateLarge(std::size_t bytes);

}  // namespace vintrel

// Blocks of memory for a page's text and values.
#pragma once

#include <cstddef>
#include <memory>

#include "base/huge_pages.h"

namespace vintrel {

struct LargeBlockFree {
  void operator()(void* p) const;
};

// An owned block of `bytes` bytes, uninitialised, from allocateLarge
// (base/huge_pages.h): huge pages for a block of a few MiB or more. Throws
// std::bad_alloc when there is no memory.
template <class T>
using LargeBlock = std::unique_ptr<T[], LargeBlockFree>;

template <class T>
LargeBlock<T> makeLargeBlock(std::size_t count) {
  return LargeBlock<T>(static_cast<T*>(allocateLarge(count * sizeof(T))));
}

}  // namespace vintrel

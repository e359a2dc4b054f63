#include "base/huge_pages.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

namespace vintrel {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Below this a block is not worth aligning to a huge page.
constexpr std::size_t kMinHugeBlock = 2 * kHugePage;

}  // namespace

void* allocateLarge(std::size_t bytes) {
  if (bytes < kMinHugeBlock) {
    void* p = std::malloc(bytes == 0 ? 1 : bytes);
    if (p == nullptr) throw std::bad_alloc();
    return p;
  }
  const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  void* p = std::aligned_alloc(kHugePage, rounded);
  if (p == nullptr) throw std::bad_alloc();
  // Only a hint: without huge pages the block works the same.
  ::madvise(p, rounded, MADV_HUGEPAGE);
  return p;
}

}  // namespace vintrel

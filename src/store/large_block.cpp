/*
 * Hands out blocks from allocateLarge and gives them back through std::free.
 */
#include "store/large_block.h"

#include <cstdlib>

#include "base/huge_pages.h"

namespace vintrel {

void LargeBlockFree::operator()(void* p) const { std::free(p); }

void* allocateLargeBlock(std::size_t bytes) { return allocateLarge(bytes); }

}  // namespace vintrel

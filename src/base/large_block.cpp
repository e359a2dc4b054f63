/*
 * Releases blocks with std::free, matching the malloc and aligned_alloc in allocateLarge.
 */
#include "base/large_block.h"

#include <cstdlib>

namespace vintrel {

void LargeBlockFree::operator()(void* p) const { std::free(p); }

}  // namespace vintrel

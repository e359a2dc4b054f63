// The inner loop of building the candidate memory: one series against every
// live element.
#pragma once

#include <cstddef>
#include <vector>

#include "store/page_container.h"

namespace vintrel {

// Compares `series` with every element of `elements` whose `dead` flag is 0,
// in order, abandoning each comparison early against r2. Every element whose
// squared distance is strictly below r2 gets its flag set to 1. `distance(a,
// b, earlyAbandon, bound)` is the caller's comparison. Returns the number of
// elements flagged by this call. Requires dead.size() == elements.size().
template <class Distance>
std::size_t dropElementsInRange(const float* series, const PageContainer& elements, std::vector<char>& dead,
                                double r2, Distance&& distance) {
  std::size_t dropped = 0;
  const std::size_t n = elements.size();
  for (std::size_t p = 0; p < n; ++p) {
    if (dead[p]) continue;
    if (distance(series, elements.series(p), true, r2) < r2) {
      dead[p] = 1;
      ++dropped;
    }
  }
  return dropped;
}

}  // namespace vintrel

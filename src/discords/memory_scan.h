// The inner loops of building the candidate memory: one series against the
// live elements.
#pragma once

#include <cstddef>
#include <vector>

#include "store/page_container.h"

namespace vintrel {

// Appends to `hits`, in order, the position of every element p < end of
// `elements` whose `dead` flag is 0 and whose squared distance to `series`,
// abandoned early against r2, is strictly below r2. `distance(a, b,
// earlyAbandon, bound)` is the caller's comparison. Reads only, so calls for
// different series may run at the same time. Requires end <= dead.size() <=
// elements.size().
template <class Distance>
void collectElementsInRange(const float* series, const PageContainer& elements, const std::vector<char>& dead,
                            std::size_t end, double r2, Distance&& distance, std::vector<std::size_t>& hits) {
  for (std::size_t p = 0; p < end; ++p) {
    if (dead[p]) continue;
    if (distance(series, elements.series(p), true, r2) < r2) hits.push_back(p);
  }
}

// Compares `series` with every element p in [begin, end) whose `dead` flag is
// 0, abandoning each comparison early against r2; each one strictly below r2
// gets its flag set to 1. Returns the number of elements flagged by this call.
// Requires end <= dead.size() <= elements.size().
template <class Distance>
std::size_t dropElementsInRange(const float* series, const PageContainer& elements, std::vector<char>& dead,
                                std::size_t begin, std::size_t end, double r2, Distance&& distance) {
  std::size_t dropped = 0;
  for (std::size_t p = begin; p < end; ++p) {
    if (dead[p]) continue;
    if (distance(series, elements.series(p), true, r2) < r2) {
      dead[p] = 1;
      ++dropped;
    }
  }
  return dropped;
}

}  // namespace vintrel

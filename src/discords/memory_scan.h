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

// Appends to `hits`, in order, every k in [first, j) for which series j of
// `page` lies strictly within r2 of series k (squared distance abandoned early
// against r2, series j as the first argument, as it is compared with an
// element copied from series k). Reads only, like collectElementsInRange.
template <class Distance>
void collectEarlierInRange(const PageContainer& page, std::size_t first, std::size_t j, double r2,
                           Distance&& distance, std::vector<std::size_t>& hits) {
  const float* series = page.series(j);
  for (std::size_t k = first; k < j; ++k) {
    if (distance(series, page.series(k), true, r2) < r2) hits.push_back(k);
  }
}

}  // namespace vintrel

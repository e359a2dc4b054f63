/*
 * Sorts in place with at most one exchange per position, so wide series are moved rarely although
 * the comparisons grow with the square of the sample.
 */
#include "threshold/nn_order.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <utility>

namespace vintrel {

void selectionSortByNNDist(std::vector<ind_nndist>& smplInds, PageContainer& sampleDB) {
  assert(sampleDB.size() == smplInds.size());
  const std::size_t n = smplInds.size();
  const auto width = static_cast<std::size_t>(sampleDB.width());
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t m = i;
    float best = std::numeric_limits<float>::infinity();
    for (std::size_t j = i; j < n; ++j) {
      if (smplInds[j].nndist < best) {
        best = smplInds[j].nndist;
        m = j;
      }
    }
    // m is still i when entry i is already the smallest or no remaining distance is below
    // +infinity.
    if (m != i) {
      std::swap(smplInds[i], smplInds[m]);
      std::swap_ranges(sampleDB.series(i), sampleDB.series(i) + width, sampleDB.series(m));
    }
  }
}

}  // namespace vintrel
